#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/pool_images.h"

namespace tovik::libvirtclient {

namespace {

// The images of a pool named in the client's settings.
Result<std::vector<core::Image>> listNamedPool(virConnectPtr connection, const std::string& pool_name) {
  StoragePoolPtr pool(virStoragePoolLookupByName(connection, pool_name.c_str()));
  if (!pool) return LastError().Wrap("lookup pool");
  // The configured name is what ends up in each record's Pool.
  return listPoolImages(pool.get(), pool_name);
}

}  // namespace

Result<std::vector<core::Image>> Client::GetISOs() {
  return run([&]() -> Result<std::vector<core::Image>> { return listNamedPool(connection(), iso_pool_name_); });
}

Result<std::vector<core::Image>> Client::GetTemplates() {
  return run([&]() -> Result<std::vector<core::Image>> { return listNamedPool(connection(), template_pool_name_); });
}

}  // namespace tovik::libvirtclient
