#include "libvirtclient/vm_lookup.h"

#include <libvirt/virterror.h>

#include "libvirtclient/errors.h"

namespace tovik::libvirtclient {

namespace {
// Whatever libvirt's reason, a VM that cannot be looked up is reported as
// missing: the callers answer "not found" for every lookup failure.
core::Error lookupFailure() { return LastError().Wrap("lookup domain").WithKind(core::ErrorKind::kNotFound); }
}  // namespace

core::Result<DomainPtr> lookupDomainByUUID(virConnectPtr connection, const std::string& uuid) {
  DomainPtr domain(virDomainLookupByUUIDString(connection, uuid.c_str()));
  if (!domain) return lookupFailure();
  return domain;
}

core::Result<DomainPtr> lookupDomainByName(virConnectPtr connection, const std::string& name) {
  DomainPtr domain(virDomainLookupByName(connection, name.c_str()));
  if (!domain) return lookupFailure();
  return domain;
}

std::string domainName(virDomainPtr domain) {
  const char* name = virDomainGetName(domain);
  if (name == nullptr) {
    virResetLastError();
    return {};
  }
  return name;
}

}  // namespace tovik::libvirtclient
