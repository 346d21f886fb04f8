#include "libvirtclient/client.h"
#include "libvirtclient/not_implemented.h"

namespace tovik::libvirtclient {

Status Client::AttachDiskToVM(const std::string& /*uuid*/, const std::string& /*volume_path*/,
                              const std::string& /*target_device*/) {
  return NotImplemented();
}

Status Client::AttachNetworkInterfaceToVM(const std::string& /*uuid*/, const std::string& /*network_name*/,
                                          const std::string& /*model*/) {
  return NotImplemented();
}

}  // namespace tovik::libvirtclient
