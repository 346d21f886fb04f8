#include "libvirtclient/client.h"
#include "libvirtclient/not_implemented.h"

namespace tovik::libvirtclient {

Result<std::vector<core::Network>> Client::GetNetworks() { return NotImplemented(); }

Status Client::CreateNetwork(const std::string& /*network_name*/, const std::string& /*bridge_name*/) {
  return NotImplemented();
}

Status Client::UpdateNetwork(const std::string& /*network_name*/, const std::string& /*action*/) {
  return NotImplemented();
}

Status Client::DeleteNetwork(const std::string& /*network_name*/) { return NotImplemented(); }

}  // namespace tovik::libvirtclient
