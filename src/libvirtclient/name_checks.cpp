#include "libvirtclient/name_checks.h"

#include <libvirt/virterror.h>

#include "libvirtclient/errors.h"
#include "libvirtclient/handles.h"

namespace tovik::libvirtclient {

namespace {

// After a lookup that found nothing: free when libvirt said "no such
// object", else the lookup's failure.
core::Status freeUnless(int missing_code, const char* context) {
  core::Error error = LastError();
  virResetLastError();
  if (error.code() == missing_code) return {};
  return error.Wrap(context).WithKind(core::ErrorKind::kInternal);
}

core::Error taken(const std::string& text) { return core::Error(text, core::ErrorKind::kConflict); }

}  // namespace

core::Status CheckDomainNameFree(virConnectPtr connection, const std::string& name) {
  if (DomainPtr(virDomainLookupByName(connection, name.c_str())))
    return taken("a VM named " + name + " already exists");
  return freeUnless(VIR_ERR_NO_DOMAIN, "lookup domain");
}

core::Status CheckNetworkNameFree(virConnectPtr connection, const std::string& name) {
  if (NetworkPtr(virNetworkLookupByName(connection, name.c_str())))
    return taken("a network named " + name + " already exists");
  return freeUnless(VIR_ERR_NO_NETWORK, "lookup network");
}

core::Status CheckVolumeNameFree(virStoragePoolPtr pool, const std::string& name) {
  if (StorageVolPtr(virStorageVolLookupByName(pool, name.c_str()))) {
    const char* pool_name = virStoragePoolGetName(pool);
    return taken("a volume named " + name + " already exists in pool " + (pool_name ? pool_name : ""));
  }
  return freeUnless(VIR_ERR_NO_STORAGE_VOL, "lookup volume");
}

core::Status CheckSnapshotNameFree(virDomainPtr domain, const std::string& name) {
  if (SnapshotPtr(virDomainSnapshotLookupByName(domain, name.c_str(), 0)))
    return taken("a snapshot named " + name + " already exists");
  return freeUnless(VIR_ERR_NO_DOMAIN_SNAPSHOT, "lookup snapshot");
}

}  // namespace tovik::libvirtclient
