#include "libvirtclient/client.h"
#include "libvirtclient/not_implemented.h"

namespace tovik::libvirtclient {

Result<bool> Client::CheckGuestAgentStatus(const std::string& /*uuid*/) { return NotImplemented(); }

Result<std::string> Client::GetGuestAgentStatus(const std::string& /*name*/) { return NotImplemented(); }

Status Client::InstallGuestAgent(const std::string& /*uuid*/) { return NotImplemented(); }

}  // namespace tovik::libvirtclient
