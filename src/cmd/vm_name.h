#pragma once

// The VM name argument of `vm ssh` and `vm console`, which accept any number
// of arguments and use the first.

#include <string>
#include <vector>

#include "cmd/command.h"
#include "core/records.h"

namespace tovik::cmd {

// The first positional argument; "" when there is none.
std::string VMNameArgument(const Invocation& invocation);

// Fails with "Error: VM name required" on standard output when the name is
// "" (run before the connection is opened).
CommandStatus RequireVMName(const Invocation& invocation);

// The VM of that name in the listing, or null.
const core::VM_Summary* FindVMByName(const std::vector<core::VM_Summary>& vms, const std::string& name);

}  // namespace tovik::cmd
