/*
 * Turns the volumes of a given pool into image records and sorts them into ISOs and templates by
 * file name. The listing drops partial files and converts the rest in order. A volume whose
 * details cannot be read still gets a record, whereas managedImageFrom leaves it out.
 */
#include "libvirtclient/pool_images.h"

#include <libvirt/virterror.h>

#include <algorithm>
#include <cctype>

#include "host/file_copy.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/handles.h"

namespace tovik::libvirtclient {

namespace {

core::Image imageFromVolume(virStorageVolPtr volume, const std::string& pool_name) {
  core::Image image;
  if (const char* name = virStorageVolGetName(volume)) image.Name = name;
  image.ID = image.Name;
  image.Pool = pool_name;
  image.Path = TakeString(virStorageVolGetPath(volume));
  virStorageVolInfo info{};
  if (virStorageVolGetInfo(volume, &info) == 0) image.SizeB = info.capacity;
  image.Type = imageTypeForName(image.Name);
  virResetLastError();
  return image;
}

}  // namespace

std::string imageTypeForName(std::string_view name) {
  std::string lower(name);
  // The parameter is unsigned because std::tolower is undefined for negative values, which bytes
  // above 127 can be as plain char.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // "Disk.ISO" gives "iso"; "disk.iso.qcow2" gives "template".
  return lower.ends_with(".iso") ? "iso" : "template";
}

core::Result<std::vector<core::Image>> listPoolImages(virStoragePoolPtr pool, const std::string& pool_name) {
  virStorageVolPtr* volumes = nullptr;
  int count = virStoragePoolListAllVolumes(pool, &volumes, 0);
  if (count < 0) return LastError().Wrap("failed to list volumes");
  std::vector<core::Image> images;
  // The check above must come first: -1 cast to size_t would ask for an enormous reservation.
  images.reserve(static_cast<std::size_t>(count));
  for (const StorageVolPtr& volume : AdoptList<StorageVolPtr>(volumes, count)) {
    const char* name = virStorageVolGetName(volume.get());
    if (name != nullptr && host::IsPartialFileName(name)) continue;  // an import still being copied
    images.push_back(imageFromVolume(volume.get(), pool_name));
  }
  return images;
}

}  // namespace tovik::libvirtclient
