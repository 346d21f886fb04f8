#include <libvirt/libvirt.h>
#include <sys/vfs.h>

#include <algorithm>

#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/host_facts.h"
#include "libvirtclient/standby_client.h"

namespace tovik::libvirtclient {

namespace {

std::optional<std::uint64_t> nodeFreeBytes(virConnectPtr connection) {
  unsigned long long free_bytes = virNodeGetFreeMemory(connection);
  if (free_bytes == 0) return std::nullopt;  // libvirt's failure value
  return free_bytes;
}

std::optional<FileSystemFigures> fileSystemOf(const std::string& path) {
  struct statfs figures {};
  if (statfs(path.c_str(), &figures) != 0) return std::nullopt;
  // Each word goes through an unsigned 32-bit type first, because sign extension of a negative
  // lower word would overwrite the upper half. Words 1 and 2 give 4294967298.
  auto upper = static_cast<std::uint32_t>(figures.f_fsid.__val[0]);
  auto lower = static_cast<std::uint32_t>(figures.f_fsid.__val[1]);
  return FileSystemFigures{.id = (static_cast<std::uint64_t>(upper) << 32) | lower,
                           .blocks = static_cast<std::uint64_t>(figures.f_blocks),
                           .block_size = static_cast<std::uint64_t>(figures.f_bsize)};
}

std::string poolPath(virStoragePoolPtr pool) {
  char* xml = virStoragePoolGetXMLDesc(pool, 0);
  if (xml == nullptr) return kDefaultPoolPath;
  return poolTargetPath(TakeString(xml));
}

// The pools' file systems are measured here; those of a remote host are not
// this machine's, so there the total is the pools' own capacities (pools
// sharing a file system count it once each).
void addStorage(virConnectPtr connection, core::HostResources& resources, bool remote) {
  virStoragePoolPtr* raw = nullptr;
  int count = virConnectListAllStoragePools(connection, &raw, 0);
  if (count < 0) return;
  std::vector<FileSystemFigures> file_systems;
  std::uint64_t capacity = 0;
  for (const StoragePoolPtr& pool : AdoptList<StoragePoolPtr>(raw, count)) {
    virStoragePoolInfo info{};
    if (virStoragePoolGetInfo(pool.get(), &info) != 0) continue;
    resources.StorageUsedB += info.allocation;
    capacity += info.capacity;
    if (remote) continue;
    if (auto figures = fileSystemOf(poolPath(pool.get()))) file_systems.push_back(*figures);
  }
  resources.StorageTotalB = remote ? capacity : totalOfDistinctFileSystems(file_systems);
}

std::int64_t countDomainInterfaces(virConnectPtr connection) {
  virDomainPtr* raw = nullptr;
  int count = virConnectListAllDomains(connection, &raw, 0);
  if (count < 0) return 0;
  std::int64_t interfaces = 0;
  for (const DomainPtr& domain : AdoptList<DomainPtr>(raw, count)) {
    char* xml = virDomainGetXMLDesc(domain.get(), 0);
    // A domain without a readable description adds no interfaces, and the count goes on with the
    // next one.
    if (xml != nullptr) interfaces += countInterfaceElements(TakeString(xml));
  }
  return interfaces;
}

// The node's cores and memory: the figures GetHostResources and
// GetHostMemory share.
Result<core::HostResources> nodeMemory(virConnectPtr connection) {
  virNodeInfo node{};
  if (virNodeGetInfo(connection, &node) != 0) return LastError().Wrap("failed to get node info");
  core::HostResources resources{.TotalMemoryKB = node.memory, .CPUCores = node.cpus};
  resources.FreeMemoryKB = freeMemoryKB(nodeFreeBytes(connection), resources.TotalMemoryKB);
  return resources;
}

host::MemoryFigures memoryFigures(const core::HostResources& resources) {
  const std::uint64_t free_kb = std::min(resources.FreeMemoryKB, resources.TotalMemoryKB);
  return host::MemoryFigures{.total_bytes = resources.TotalMemoryKB * 1024,
                             .used_bytes = (resources.TotalMemoryKB - free_kb) * 1024};
}

}  // namespace

Result<host::MemoryFigures> Client::GetHostMemory() {
  if (standBy()) return memoryFigures(standby::ProcessResources());
  return run([&]() -> Result<host::MemoryFigures> {
    auto resources = nodeMemory(connection());
    if (!resources) return resources.error();
    return memoryFigures(*resources);
  });
}

Result<core::HostResources> Client::GetHostResources() {
  if (standBy()) return standby::ProcessResources();
  return run([&]() -> Result<core::HostResources> {
    auto node = nodeMemory(connection());
    if (!node) return node.error();
    core::HostResources resources = *node;
    addStorage(connection(), resources, remote());
    resources.ActiveInterfaces = countDomainInterfaces(connection());
    return resources;
  });
}

}  // namespace tovik::libvirtclient
