#include "libvirtclient/client.h"
#include "libvirtclient/not_implemented.h"

namespace tovik::libvirtclient {

Result<core::PerformanceSample> Client::GetVMPerformance(const std::string& /*uuid*/) { return NotImplemented(); }

}  // namespace tovik::libvirtclient
