/*
 * Deletes one volume of the managed pool by name: pool lookup, volume lookup and deletion run in
 * that order, and the first failure ends it with its own error text.
 */
#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/image_library_helpers.h"

namespace tovik::libvirtclient {

Status Client::DeleteImage(const std::string& image_name) {
  auto pool = lookupManagedPool(connection());
  if (!pool) return pool.error();
  StorageVolPtr volume(virStorageVolLookupByName(pool->get(), image_name.c_str()));
  if (!volume) return LastError().Wrap("image not found");
  if (virStorageVolDelete(volume.get(), 0) < 0) return LastError().Wrap("failed to delete image");
  return {};
}

}  // namespace tovik::libvirtclient
