#include <libvirt/libvirt.h>

#include "host/interfaces.h"
#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/host_facts.h"
#include "libvirtclient/standby_client.h"

namespace tovik::libvirtclient {

namespace {

std::string versionText(virConnectPtr connection) {
  unsigned long version = 0;
  // The library version is preferred and the hypervisor's is the fallback. Both are encoded
  // numbers written undecoded, so 8.0.0 reads "8000000".
  if (virConnectGetLibVersion(connection, &version) == 0) return std::to_string(version);
  if (virConnectGetVersion(connection, &version) == 0) return std::to_string(version);
  return "unknown";
}

std::string hostName(virConnectPtr connection) {
  char* name = virConnectGetHostname(connection);
  return name == nullptr ? "unknown" : TakeString(name);
}

void countDomains(const std::vector<DomainPtr>& domains, HostHealthFacts& facts) {
  for (const DomainPtr& domain : domains) {
    virDomainInfo info{};
    // A domain that cannot be read is skipped here but stays in TotalVMs, so the three state
    // counts can add up to less than the total.
    if (virDomainGetInfo(domain.get(), &info) != 0) continue;
    // The name belongs to the domain object and must be copied while that lives; countDomainState
    // stores its own string.
    const char* name = info.state == VIR_DOMAIN_CRASHED ? virDomainGetName(domain.get()) : nullptr;
    countDomainState(facts, info.state, name != nullptr ? name : "");
  }
}

void findInactivePools(virConnectPtr connection, HostHealthFacts& facts) {
  virStoragePoolPtr* raw = nullptr;
  int count = virConnectListAllStoragePools(connection, &raw, 0);
  // On failure no pool is reported inactive, and the status report goes on.
  if (count < 0) return;
  for (const StoragePoolPtr& pool : AdoptList<StoragePoolPtr>(raw, count)) {
    virStoragePoolInfo info{};
    if (virStoragePoolGetInfo(pool.get(), &info) != 0 || info.state != VIR_STORAGE_POOL_INACTIVE) continue;
    const char* name = virStoragePoolGetName(pool.get());
    facts.inactive_pools.emplace_back(name != nullptr ? name : "");
  }
}

}  // namespace

Result<core::HostStatus> Client::GetHostStatus() {
  if (standBy()) return standby::SampleHostStatus();
  return run([&]() -> Result<core::HostStatus> {
    core::HostStatus status{.Hostname = hostName(connection()), .HypervisorVersion = versionText(connection())};
    virDomainPtr* raw = nullptr;
    int count = virConnectListAllDomains(connection(), &raw, 0);
    if (count < 0) return LastError().Wrap("list domains");
    HostHealthFacts facts;
    countDomains(AdoptList<DomainPtr>(raw, count), facts);
    findInactivePools(connection(), facts);
    if (auto resources = GetHostResources()) facts.resources = *resources;
    status.TotalVMs = count;
    status.RunningVMs = facts.running;
    status.PausedVMs = facts.paused;
    status.ShutOffVMs = facts.shut_off;
    status.HealthChecks = buildHealthChecks(facts);
    return status;
  });
}

Result<core::OptionalList<core::SystemInterface>> Client::GetSystemInterfaces() {
  if (standBy()) return core::OptionalList<core::SystemInterface>(std::vector<core::SystemInterface>{});
  // The host's interfaces are read without libvirt: no connection is needed.
  auto links = host::ListHostLinks();
  if (!links) return links.error();
  std::vector<core::SystemInterface> interfaces = host::BuildSystemInterfaces(*links, host::InterfaceSources{});
  if (interfaces.empty()) return core::OptionalList<core::SystemInterface>();
  return core::OptionalList<core::SystemInterface>(std::move(interfaces));
}

}  // namespace tovik::libvirtclient
