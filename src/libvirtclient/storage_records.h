#pragma once

// The storage records and documents: StoragePools and Volumes from their handles,
// the volume description of CreateVolume, and a pool's declared owner.

#include <libvirt/libvirt.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "libvirtclient/handles.h"

namespace tovik::libvirtclient {

// "Inactive", "Building", "Active", "Degraded", "Inaccessible"; "Unknown" for
// any other libvirt pool state number.
std::string mapStoragePoolState(int state);

// One StoragePool per handle, in order; a pool whose info cannot be read is
// left out.
std::vector<core::StoragePool> storagePoolsFrom(const std::vector<StoragePoolPtr>& pools);

// One Volume per handle, in order; a volume whose info cannot be read is
// listed with capacity 0, an unreadable path stays empty.
std::vector<core::Volume> volumesFrom(const std::vector<StorageVolPtr>& volumes);

// The volume description sent to libvirt by CreateVolume: a qcow2 file of
// `SizeGB` GiB, nothing allocated, mode 0600, owner 64055, group 994.
std::string buildVolumeXML(const core::VolumeConfig& config);

struct FileOwner {
  std::uint32_t user = 0;
  std::uint32_t group = 0;
};

// The owner and group declared in a pool description: the text between the
// first "<owner>" and the next "</owner>" and likewise for the group, each a
// non-empty unsigned decimal of at most 32 bits; nullopt otherwise.
std::optional<FileOwner> declaredPoolOwner(std::string_view pool_xml);

}  // namespace tovik::libvirtclient
