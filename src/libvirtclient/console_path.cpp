#include "libvirtclient/client.h"
#include "libvirtclient/not_implemented.h"

namespace tovik::libvirtclient {

Result<std::string> Client::GetVMSerialConsolePath(const std::string& /*uuid*/) { return NotImplemented(); }

}  // namespace tovik::libvirtclient
