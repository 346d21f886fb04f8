#include "libvirtclient/client.h"
#include "libvirtclient/not_implemented.h"

namespace tovik::libvirtclient {

Result<core::VM_Detailed> Client::CreateVM(const core::VMCreationConfig& /*config*/) { return NotImplemented(); }

}  // namespace tovik::libvirtclient
