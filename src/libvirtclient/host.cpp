#include "libvirtclient/client.h"
#include "libvirtclient/not_implemented.h"

namespace tovik::libvirtclient {

Result<core::HostStatus> Client::GetHostStatus() { return NotImplemented(); }

Result<core::HostResources> Client::GetHostResources() { return NotImplemented(); }

Result<std::vector<core::SystemInterface>> Client::GetSystemInterfaces() { return NotImplemented(); }

}  // namespace tovik::libvirtclient
