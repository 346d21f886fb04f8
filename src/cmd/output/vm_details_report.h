#pragma once

#include <string>

#include "core/records.h"

namespace tovik::cmd::output {

// The whole text that `vm details` prints for one VM: the heading, the summary
// lines (IP addresses and uptime only when there are any), the disk and network
// blocks only when the VM has such devices, and a closing empty line.
std::string FormatVMDetails(const core::VM_Detailed& details);

}  // namespace tovik::cmd::output
