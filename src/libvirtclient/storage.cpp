#include <libvirt/virterror.h>

#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/standby_client.h"
#include "libvirtclient/storage_records.h"

namespace tovik::libvirtclient {

std::string mapStoragePoolState(int state) {
  switch (state) {
    case VIR_STORAGE_POOL_INACTIVE: return "Inactive";
    case VIR_STORAGE_POOL_BUILDING: return "Building";
    case VIR_STORAGE_POOL_RUNNING: return "Active";
    case VIR_STORAGE_POOL_DEGRADED: return "Degraded";
    case VIR_STORAGE_POOL_INACCESSIBLE: return "Inaccessible";
    default: return "Unknown";
  }
}

std::vector<core::StoragePool> storagePoolsFrom(const std::vector<StoragePoolPtr>& pools) {
  std::vector<core::StoragePool> listed;
  for (const StoragePoolPtr& pool : pools) {
    core::StoragePool record;
    if (const char* name = virStoragePoolGetName(pool.get())) record.Name = name;
    virStoragePoolInfo info{};
    if (virStoragePoolGetInfo(pool.get(), &info) < 0) {
      // One unreadable pool does not fail the listing: its error is cleared and the half-filled
      // record, name included, is dropped.
      virResetLastError();
      continue;
    }
    record.State = mapStoragePoolState(info.state);
    record.CapacityB = info.capacity;
    record.AllocationB = info.allocation;
    listed.push_back(std::move(record));
  }
  return listed;
}

Result<std::vector<core::StoragePool>> Client::GetStoragePools() {
  if (standBy()) return core::Error(kPoolsRequired, core::ErrorKind::kUnavailable);
  return run([&]() -> Result<std::vector<core::StoragePool>> {
    virStoragePoolPtr* pools = nullptr;
    int count = virConnectListAllStoragePools(connection(), &pools, 0);
    if (count < 0) return LastError().Wrap("list pools");
    return storagePoolsFrom(AdoptList<StoragePoolPtr>(pools, count));
  });
}

}  // namespace tovik::libvirtclient
