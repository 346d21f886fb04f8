#include "libvirtclient/client.h"
#include "libvirtclient/not_implemented.h"

namespace tovik::libvirtclient {

Result<std::vector<core::StoragePool>> Client::GetStoragePools() { return NotImplemented(); }

Result<std::vector<core::Volume>> Client::GetVolumes(const std::string& /*pool_name*/) { return NotImplemented(); }

Status Client::CreateVolume(const std::string& /*pool_name*/, const core::VolumeConfig& /*config*/) {
  return NotImplemented();
}

Status Client::UpdateVolume(const std::string& /*pool_name*/, const std::string& /*volume_name*/,
                            const core::VolumeConfig& /*config*/) {
  return NotImplemented();
}

Status Client::DeleteVolume(const std::string& /*pool_name*/, const std::string& /*volume_name*/) {
  return NotImplemented();
}

}  // namespace tovik::libvirtclient
