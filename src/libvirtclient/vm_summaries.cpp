#include "libvirtclient/client.h"
#include "libvirtclient/not_implemented.h"

namespace tovik::libvirtclient {

Result<std::vector<core::VM_Summary>> Client::GetVMSummaries() { return NotImplemented(); }

}  // namespace tovik::libvirtclient
