// The managed image library: its listing and the deletion of one image.

#include <libvirt/virterror.h>

#include "host/file_copy.h"
#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/image_library_records.h"
#include "libvirtclient/pool_images.h"

namespace tovik::libvirtclient {

std::optional<core::Image> managedImageFrom(virStorageVolPtr volume) {
  // The hidden file of an import still being copied is not an image yet.
  if (const char* name = virStorageVolGetName(volume); name != nullptr && host::IsPartialFileName(name)) {
    return std::nullopt;
  }
  virStorageVolInfo info{};
  if (virStorageVolGetInfo(volume, &info) < 0) {
    // One unreadable volume, for example one deleted since it was listed, is dropped without
    // failing the whole listing. The reset keeps its error from being taken for that of a later
    // step.
    virResetLastError();
    return std::nullopt;
  }
  core::Image image;
  if (const char* name = virStorageVolGetName(volume)) image.Name = name;
  // A volume name is unique within its pool, so it serves as the ID; DeleteImage finds the volume
  // by this same name.
  image.ID = image.Name;
  image.Pool = kManagedPoolName;
  image.Path = TakeString(virStorageVolGetPath(volume));
  image.SizeB = info.capacity;
  image.Type = imageTypeForName(image.Name);
  // A name or path that could not be read leaves its field empty; the libvirt error from that is
  // cleared here.
  virResetLastError();
  return image;
}

std::vector<core::Image> managedImagesFrom(const std::vector<StorageVolPtr>& volumes) {
  std::vector<core::Image> images;
  images.reserve(volumes.size());
  for (const StorageVolPtr& volume : volumes) {
    if (auto image = managedImageFrom(volume.get())) images.push_back(std::move(*image));
  }
  return images;
}

Result<StoragePoolPtr> lookupManagedPool(virConnectPtr connection) {
  StoragePoolPtr pool(virStoragePoolLookupByName(connection, kManagedPoolName));
  if (!pool) return LastError().Wrap("managed image pool not found");
  return pool;
}

Result<std::vector<core::Image>> Client::GetImages() {
  return run([&]() -> Result<std::vector<core::Image>> {
    auto pool = lookupManagedPool(connection());
    if (!pool) return pool.error();
    virStorageVolPtr* volumes = nullptr;
    int count = virStoragePoolListAllVolumes(pool->get(), &volumes, 0);
    if (count < 0) return LastError().Wrap("failed to list volumes");
    return managedImagesFrom(AdoptList<StorageVolPtr>(volumes, count));
  });
}

Status Client::DeleteImage(const std::string& image_name) {
  return run([&]() -> Status {
    auto pool = lookupManagedPool(connection());
    if (!pool) return pool.error();
    StorageVolPtr volume(virStorageVolLookupByName(pool->get(), image_name.c_str()));
    if (!volume) return LastError().Wrap("image not found");
    if (virStorageVolDelete(volume.get(), 0) < 0) return LastError().Wrap("failed to delete image");
    return {};
  });
}

}  // namespace tovik::libvirtclient
