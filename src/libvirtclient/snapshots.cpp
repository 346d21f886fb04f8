#include <libvirt/libvirt.h>

#include <array>

#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/name_checks.h"
#include "libvirtclient/vm_lookup.h"
#include "libvirtclient/xml/snapshot_xml.h"

namespace tovik::libvirtclient {

namespace {

// At most this many snapshots are listed.
constexpr int kMaxSnapshotNames = 1024;

// The Snapshot read from a snapshot's own description document.
Result<core::Snapshot> getSnapshotDetails(virDomainSnapshotPtr snapshot) {
  char* raw = virDomainSnapshotGetXMLDesc(snapshot, 0);
  if (raw == nullptr) return LastError().Wrap("get snapshot XML");
  auto parsed = parseSnapshotXML(TakeString(raw));
  if (!parsed) return parsed.error().Wrap("unmarshal snapshot XML");
  return parsed;
}

// libvirt allocates each name and leaves freeing it to the caller. Only the first `count` slots
// are filled, so only those go through TakeString; a count of 0 gives an empty list, a negative
// one is a failure.
Result<std::vector<std::string>> snapshotNames(virDomainPtr domain) {
  std::array<char*, kMaxSnapshotNames> raw{};
  int count = virDomainSnapshotListNames(domain, raw.data(), kMaxSnapshotNames, 0);
  if (count < 0) return LastError().Wrap("list snapshot names");
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) names.push_back(TakeString(raw[static_cast<std::size_t>(i)]));
  return names;
}

Result<SnapshotPtr> lookupSnapshot(virDomainPtr domain, const std::string& snapshot_name) {
  SnapshotPtr snapshot(virDomainSnapshotLookupByName(domain, snapshot_name.c_str(), 0));
  if (!snapshot) return LastError().Wrap("snapshot '" + snapshot_name + "' not found");
  return snapshot;
}

}  // namespace

Result<std::vector<core::Snapshot>> Client::GetVMSnapshots(const std::string& uuid) {
  return run([&]() -> Result<std::vector<core::Snapshot>> {
    auto domain = lookupDomainByUUID(connection(), uuid);
    if (!domain) return domain.error();
    auto names = snapshotNames(domain->get());
    if (!names) return names.error();
    std::vector<core::Snapshot> snapshots;
    for (const std::string& name : *names) {
      // A snapshot that cannot be read (deleted meanwhile, unreadable document)
      // is left out; the others are still listed.
      SnapshotPtr snapshot(virDomainSnapshotLookupByName(domain->get(), name.c_str(), 0));
      if (!snapshot) {
        virResetLastError();
        continue;
      }
      auto details = getSnapshotDetails(snapshot.get());
      if (details) snapshots.push_back(std::move(details).value());
    }
    return snapshots;
  });
}

Result<core::Snapshot> Client::CreateVMSnapshot(const std::string& uuid, const core::CreateSnapshotRequest& request) {
  return run([&]() -> Result<core::Snapshot> {
    auto domain = lookupDomainByUUID(connection(), uuid);
    if (!domain) return domain.error();
    if (!request.Name.empty()) {
      if (Status free = CheckSnapshotNameFree(domain->get(), request.Name); !free) return free.error();
    }
    const std::string xml = buildSnapshotXML(request);
    SnapshotPtr snapshot(virDomainSnapshotCreateXML(domain->get(), xml.c_str(), 0));
    if (!snapshot) return LastError().Wrap("create snapshot");
    return getSnapshotDetails(snapshot.get());
  });
}

Status Client::DeleteVMSnapshot(const std::string& uuid, const std::string& snapshot_name) {
  return run([&]() -> Status {
    auto domain = lookupDomainByUUID(connection(), uuid);
    if (!domain) return domain.error();
    auto snapshot = lookupSnapshot(domain->get(), snapshot_name);
    if (!snapshot) return snapshot.error();
    if (virDomainSnapshotDelete(snapshot->get(), 0) < 0) return LastError();
    return {};
  });
}

Status Client::RevertToVMSnapshot(const std::string& uuid, const std::string& snapshot_name) {
  return run([&]() -> Status {
    auto domain = lookupDomainByUUID(connection(), uuid);
    if (!domain) return domain.error();
    auto snapshot = lookupSnapshot(domain->get(), snapshot_name);
    if (!snapshot) return snapshot.error();
    if (virDomainRevertToSnapshot(snapshot->get(), 0) < 0) return LastError().Wrap("revert to snapshot");
    return {};
  });
}

}  // namespace tovik::libvirtclient
