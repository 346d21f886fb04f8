/*
 * Reads the VM name argument, rejects an empty one, and finds a VM by name in a listing.
 */
#include "cmd/vm_name.h"

namespace tovik::cmd {

std::string VMNameArgument(const Invocation& invocation) {
  return invocation.Args().empty() ? std::string() : invocation.Args().front();
}

CommandStatus RequireVMName(const Invocation& invocation) {
  if (VMNameArgument(invocation).empty()) return CommandStatus::Reported("Error: VM name required\n");
  return CommandStatus::Success();
}

const core::VM_Summary* FindVMByName(const std::vector<core::VM_Summary>& vms, const std::string& name) {
  for (const core::VM_Summary& vm : vms) {
    // The first exact match wins; the pointer refers into vms, so it is valid only while that
    // vector is alive and unchanged.
    if (vm.Name == name) return &vm;
  }
  return nullptr;
}

}  // namespace tovik::cmd
