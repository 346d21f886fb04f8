#include <libvirt/libvirt.h>
#include <libvirt/virterror.h>

#include "host/program.h"
#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/name_checks.h"
#include "libvirtclient/new_volume_guard.h"
#include "libvirtclient/vm_lookup.h"
#include "libvirtclient/xml/snapshot_xml.h"
#include "libvirtclient/xml/template_definition.h"

namespace tovik::libvirtclient {

namespace {

constexpr std::uint64_t kGiB = 1024ULL * 1024 * 1024;

// Shared answer for the templates that cannot be copied this way: no qcow2 disk, a snapshot kept
// outside the disk, or a source that is not an absolute path.
core::Error noInternalSnapshot(const std::string& snapshot_name) {
  return core::Error("template disk has no internal snapshot " + snapshot_name, core::ErrorKind::kInvalidArgument);
}

// Only the two failures the caller must tell apart keep their kind; every
// other one is internal, whatever libvirt called it.
core::Error internal(const core::Error& error) { return error.WithKind(core::ErrorKind::kInternal); }

// The new name becomes part of a file name in the managed pool.
bool usableName(const std::string& name) {
  // The name becomes "<name>-disk-0.qcow2", where a "/" would turn it into a path with folders.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Errors leave here with the kind LastError gave them; both callers pass them through internal().
Result<std::string> volumePathIn(virConnectPtr connection, const std::string& pool_name,
                                 const std::string& volume_name) {
  StoragePoolPtr pool(virStoragePoolLookupByName(connection, pool_name.c_str()));
  if (!pool) return LastError().Wrap("lookup pool");
  StorageVolPtr volume(virStorageVolLookupByName(pool.get(), volume_name.c_str()));
  if (!volume) return LastError().Wrap("lookup volume");
  std::string path = TakeString(virStorageVolGetPath(volume.get()));
  if (path.empty()) return LastError().Wrap("get volume path");
  return path;
}

// The template's first disk file, when it is a qcow2 file that holds the
// snapshot's disk state internally.
Result<std::string> snapshotDiskPath(virConnectPtr connection, virDomainPtr domain, const std::string& domain_xml,
                                     const std::string& snapshot_name) {
  std::optional<TemplateDisk> disk = templateFirstDisk(domain_xml);
  if (!disk || disk->driver_type != "qcow2") return noInternalSnapshot(snapshot_name);
  SnapshotPtr snapshot(virDomainSnapshotLookupByName(domain, snapshot_name.c_str(), 0));
  if (!snapshot) return internal(LastError().Wrap("snapshot '" + snapshot_name + "' not found"));
  std::string snapshot_xml = TakeString(virDomainSnapshotGetXMLDesc(snapshot.get(), 0));
  if (snapshot_xml.empty()) return internal(LastError().Wrap("get snapshot XML"));
  // The snapshot lists its disks by target name, so the template disk's target selects the entry
  // to check. Any mode but "internal" means the qcow2 file does not hold this state.
  if (snapshotDiskMode(snapshot_xml, disk->target) != "internal") return noInternalSnapshot(snapshot_name);
  std::string path = disk->file;
  // A disk of type "volume" names a pool and a volume instead of a file, so libvirt has to supply
  // the path.
  if (disk->type == "volume") {
    auto resolved = volumePathIn(connection, disk->pool, disk->volume);
    if (!resolved) return internal(resolved.error());
    path = *resolved;
  } else if (disk->type != "file") {
    return noInternalSnapshot(snapshot_name);
  }
  // Absolute paths only: qemu-img would read "proto:..." as a protocol.
  if (path.empty() || path.front() != '/') return noInternalSnapshot(snapshot_name);
  return path;
}

// The new volume's size in whole GiB (the copy takes the snapshot's size anyway).
std::uint64_t diskSizeGB(virDomainPtr domain, const std::string& path) {
  virDomainBlockInfo info{};
  // A failure here does not stop the creation, since the size is only a starting value; the error
  // is cleared and the smallest size used.
  if (virDomainGetBlockInfo(domain, path.c_str(), &info, 0) < 0) {
    virResetLastError();
    return 1;
  }
  // Rounds up: exactly 10 GiB gives 10, one byte more gives 11. A capacity of 0 would give 0,
  // which the next line raises to 1.
  std::uint64_t size = (info.capacity + kGiB - 1) / kGiB;
  return size == 0 ? 1 : size;
}

Result<std::string> defineFrom(virConnectPtr connection, const std::string& template_xml, const std::string& name,
                               const std::string& disk_path) {
  auto xml = definitionFromTemplate(template_xml, name, disk_path);
  if (!xml) return xml.error().Wrap("build domain XML");
  // This makes a persistent definition and does not start the VM.
  DomainPtr domain(virDomainDefineXML(connection, xml->c_str()));
  if (!domain) return internal(LastError().Wrap("define domain"));
  char uuid[VIR_UUID_STRING_BUFLEN] = {};
  if (virDomainGetUUIDString(domain.get(), uuid) < 0) return internal(LastError().Wrap("get domain uuid"));
  return std::string(uuid);
}

}  // namespace

Result<std::string> Client::CreateVMFromTemplate(const std::string& template_uuid, const std::string& snapshot_name,
                                                 const std::string& name) {
  return run([&]() -> Result<std::string> {
    if (!usableName(name)) return core::Error("invalid VM name: " + name, core::ErrorKind::kInvalidArgument);
    auto domain = lookupDomainByUUID(connection(), template_uuid);
    if (!domain) return internal(domain.error());
    if (Status free = CheckDomainNameFree(connection(), name); !free) return free.error();
    std::string template_xml = TakeString(virDomainGetXMLDesc(domain->get(), VIR_DOMAIN_XML_INACTIVE));
    if (template_xml.empty()) return internal(LastError().Wrap("get template XML"));
    auto source = snapshotDiskPath(connection(), domain->get(), template_xml, snapshot_name);
    if (!source) return source.error();
    const std::string volume = name + "-disk-0.qcow2";
    Status created = CreateVolume(kManagedPoolName, {.Name = volume, .SizeGB = diskSizeGB(domain->get(), *source)});
    if (!created) return internal(created.error().Wrap("could not create vm disk volume"));
    NewVolumeGuard guard(*this, volume);
    auto target = volumePathIn(connection(), kManagedPoolName, volume);
    if (!target) return internal(target.error());
    bool running = virDomainIsActive(domain->get()) == 1;
    Status copied = host::RunHostProgram(snapshotCopyArguments(snapshot_name, *source, *target, running));
    if (!copied) return internal(copied.error().Wrap("copy template disk"));
    auto uuid = defineFrom(connection(), template_xml, name, *target);
    if (!uuid) return uuid.error();
    guard.Keep();
    activity().Add("VM Created", name, "Success", "Virtual machine created from template " + domainName(domain->get()));
    return uuid;
  });
}

}  // namespace tovik::libvirtclient
