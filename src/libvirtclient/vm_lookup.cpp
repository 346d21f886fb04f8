#include "libvirtclient/vm_lookup.h"

#include <libvirt/virterror.h>

#include "libvirtclient/errors.h"

namespace tovik::libvirtclient {

core::Result<DomainPtr> lookupDomainByUUID(virConnectPtr connection, const std::string& uuid) {
  DomainPtr domain(virDomainLookupByUUIDString(connection, uuid.c_str()));
  if (domain) return domain;
  core::Error error = LastError();
  // A text that is not a UUID names no domain.
  if (error.code() == VIR_ERR_INVALID_ARG) error = error.WithKind(core::ErrorKind::kNotFound);
  return error.Wrap("lookup domain");
}

core::Result<DomainPtr> lookupDomainByName(virConnectPtr connection, const std::string& name) {
  DomainPtr domain(virDomainLookupByName(connection, name.c_str()));
  if (!domain) return LastError().Wrap("lookup domain");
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
