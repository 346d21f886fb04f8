#include <libvirt/virterror.h>

#include <limits>

#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/standby_client.h"
#include "libvirtclient/storage_records.h"

namespace tovik::libvirtclient {

namespace {

// Shifting left by 30 multiplies by 1024 three times: 20 GiB becomes 21474836480 bytes.
constexpr unsigned kGiBShift = 30;

Result<StoragePoolPtr> lookupPool(virConnectPtr connection, const std::string& pool_name, const char* context) {
  StoragePoolPtr pool(virStoragePoolLookupByName(connection, pool_name.c_str()));
  if (!pool) return LastError().Wrap(context);
  return pool;
}

// The pool handle is released on return; the volume handle stays usable without it.
Result<StorageVolPtr> lookupVolume(virConnectPtr connection, const std::string& pool_name,
                                   const std::string& volume_name) {
  auto pool = lookupPool(connection, pool_name, "lookup storage pool");
  if (!pool) return pool.error();
  StorageVolPtr volume(virStorageVolLookupByName(pool->get(), volume_name.c_str()));
  if (!volume) return LastError().Wrap("lookup volume");
  return volume;
}

}  // namespace

std::vector<core::Volume> volumesFrom(const std::vector<StorageVolPtr>& volumes) {
  std::vector<core::Volume> listed;
  listed.reserve(volumes.size());
  for (const StorageVolPtr& volume : volumes) {
    core::Volume record;
    if (const char* name = virStorageVolGetName(volume.get())) record.Name = name;
    // The path is a fresh string the caller has to free, hence TakeString, whereas the name above
    // belongs to the handle and is only copied.
    record.Path = TakeString(virStorageVolGetPath(volume.get()));
    virStorageVolInfo info{};
    if (virStorageVolGetInfo(volume.get(), &info) == 0) record.Capacity = info.capacity;
    // Failures of both the path and the info call are tolerated, so one reset after them clears
    // either.
    virResetLastError();
    listed.push_back(std::move(record));
  }
  return listed;
}

Result<std::vector<core::Volume>> Client::GetVolumes(const std::string& pool_name) {
  if (standBy()) return core::Error(kVolumesRequired, core::ErrorKind::kUnavailable);
  return run([&]() -> Result<std::vector<core::Volume>> {
    auto pool = lookupPool(connection(), pool_name, "lookup pool");
    if (!pool) return pool.error();
    virStorageVolPtr* volumes = nullptr;
    int count = virStoragePoolListAllVolumes(pool->get(), &volumes, 0);
    if (count < 0) return LastError().Wrap("list volumes");
    return volumesFrom(AdoptList<StorageVolPtr>(volumes, count));
  });
}

Status Client::UpdateVolume(const std::string& pool_name, const std::string& volume_name,
                            const core::VolumeConfig& config) {
  if (standBy()) return standby::NotImplemented();
  return run([&]() -> Status {
    auto volume = lookupVolume(connection(), pool_name, volume_name);
    if (!volume) return volume.error();
    if (config.SizeGB > (std::numeric_limits<unsigned long long>::max() >> kGiBShift)) {
      return core::Error("resize volume: size of " + std::to_string(config.SizeGB) + " GiB is too large",
                         core::ErrorKind::kInvalidArgument);
    }
    unsigned long long capacity = static_cast<unsigned long long>(config.SizeGB) << kGiBShift;
    if (virStorageVolResize(volume->get(), capacity, 0) < 0) return LastError().Wrap("resize volume");
    return {};
  });
}

Status Client::DeleteVolume(const std::string& pool_name, const std::string& volume_name) {
  return run([&]() -> Status {
    auto volume = lookupVolume(connection(), pool_name, volume_name);
    if (!volume) return volume.error();
    if (virStorageVolDelete(volume->get(), 0) < 0) return LastError();
    return {};
  });
}

}  // namespace tovik::libvirtclient
