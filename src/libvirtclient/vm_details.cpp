#include "libvirtclient/client.h"
#include "libvirtclient/not_implemented.h"

namespace tovik::libvirtclient {

Result<core::VM_Detailed> Client::GetVMDetails(const std::string& /*uuid*/) { return NotImplemented(); }

Status Client::PerformVMAction(const std::string& /*uuid*/, const std::string& /*action*/) { return NotImplemented(); }

Status Client::DeleteVM(const std::string& /*uuid*/, bool /*delete_disks*/) { return NotImplemented(); }

Status Client::StartVM(const std::string& /*name*/) { return NotImplemented(); }

Status Client::StopVM(const std::string& /*name*/) { return NotImplemented(); }

Status Client::ForceStopVM(const std::string& /*name*/) { return NotImplemented(); }

Status Client::RestartVM(const std::string& /*name*/) { return NotImplemented(); }

}  // namespace tovik::libvirtclient
