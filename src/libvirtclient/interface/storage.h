#pragma once

#include <string>
#include <vector>

#include "core/records.h"
#include "libvirtclient/interface/common.h"

namespace tovik::libvirtclient {

// Storage pools and their volumes.
class StorageInterface {
 public:
  virtual ~StorageInterface() = default;

  // Every pool with its capacity figures.
  virtual Result<std::vector<core::StoragePool>> GetStoragePools() = 0;
  // The volumes of the pool named `pool_name` (kNotFound when unknown).
  virtual Result<std::vector<core::Volume>> GetVolumes(const std::string& pool_name) = 0;
  // Creates a volume of the config's name, size and format in the pool.
  virtual Status CreateVolume(const std::string& pool_name, const core::VolumeConfig& config) = 0;
  // Resizes the volume to the config's size.
  virtual Status UpdateVolume(const std::string& pool_name, const std::string& volume_name,
                              const core::VolumeConfig& config) = 0;
  // Removes the volume from its pool.
  virtual Status DeleteVolume(const std::string& pool_name, const std::string& volume_name) = 0;
};

}  // namespace tovik::libvirtclient
