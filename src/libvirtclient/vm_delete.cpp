#include "libvirtclient/vm_delete.h"

#include <libvirt/virterror.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/vm_lookup.h"

namespace tovik::libvirtclient {

namespace {

constexpr unsigned int kUndefineEverything =
    VIR_DOMAIN_UNDEFINE_MANAGED_SAVE | VIR_DOMAIN_UNDEFINE_SNAPSHOTS_METADATA | VIR_DOMAIN_UNDEFINE_NVRAM;

core::Result<int> domainState(virDomainPtr domain) {
  virDomainInfo info{};
  if (virDomainGetInfo(domain, &info) < 0) return LastError().Wrap("domain get info");
  return static_cast<int>(info.state);
}

// A running domain is asked to shut down, given the wait, then destroyed if
// it still runs. Failures of these requests are ignored.
void stopRunningDomain(virDomainPtr domain, const DeleteSettings& settings) {
  if (virDomainShutdown(domain) < 0) virResetLastError();
  settings.wait_for_shutdown();
  auto state = domainState(domain);
  if (state && *state != VIR_DOMAIN_RUNNING) return;
  if (virDomainDestroy(domain) < 0) virResetLastError();
}

std::string domainXML(virDomainPtr domain) {
  char* xml = virDomainGetXMLDesc(domain, 0);
  if (xml == nullptr) virResetLastError();
  return TakeString(xml);
}

core::Status undefineDomain(virDomainPtr domain) {
  if (virDomainUndefine(domain) == 0) return {};
  virResetLastError();
  if (virDomainUndefineFlags(domain, kUndefineEverything) == 0) return {};
  return LastError();
}

void waitTwoSeconds() { std::this_thread::sleep_for(std::chrono::seconds(2)); }

}  // namespace

core::Status deleteDomain(virConnectPtr connection, const std::string& uuid, bool delete_disks,
                          const DeleteSettings& settings) {
  auto domain = lookupDomainByUUID(connection, uuid);
  if (!domain) return domain.error();
  auto state = domainState(domain->get());
  if (!state) return state.error();
  if (*state == VIR_DOMAIN_RUNNING) stopRunningDomain(domain->get(), settings);
  // The disk list is read while the domain exists; disks go only once it is
  // undefined, so a refused undefinition leaves every disk in place.
  std::string xml = delete_disks ? domainXML(domain->get()) : std::string();
  std::string name = domainName(domain->get());
  if (Status undefined = undefineDomain(domain->get()); !undefined) return undefined;
  if (delete_disks) deleteDomainDisks(connection, name, xml, settings);
  return {};
}

Status Client::DeleteVM(const std::string& uuid, bool delete_disks) {
  return run([&]() -> Status {
    DeleteSettings settings{
        .wait_for_shutdown = waitTwoSeconds, .managed_directory = kManagedPoolPath, .warnings = &std::cout};
    return deleteDomain(connection(), uuid, delete_disks, settings);
  });
}

}  // namespace tovik::libvirtclient
