/*
 * Finds a VM by name, takes its first known address and runs the host's ssh program on it with the
 * user's terminal. A missing VM or address ends the command before ssh is started, with a message
 * on standard output instead of a fatal log line.
 */
#include "cmd/ssh.h"

#include <iostream>

#include "cmd/vm_name.h"
#include "host/program.h"
#include "libvirtclient/client.h"

namespace tovik::cmd {

namespace {

constexpr const char* kLoginUser = "ubuntu";

std::string firstAddress(const core::VM_Summary& vm) {
  // The address list may be absent or present but empty; both give an empty string, which RunSSH
  // reports as no address.
  if (!vm.IPAddresses || vm.IPAddresses->empty()) return {};
  return vm.IPAddresses->front();
}

}  // namespace

std::vector<std::string> SSHArguments(const std::string& address) {
  return {"ssh", "-i", "~/.ssh/id_rsa", std::string(kLoginUser) + "@" + address};
}

CommandStatus RunSSH(const Invocation& invocation, libvirtclient::Client& client) {
  const std::string name = VMNameArgument(invocation);
  auto vms = client.GetVMSummaries();
  if (!vms) return CommandStatus::Fatal("Failed to get VMs", vms.error());
  // The pointer refers to an entry of the list, so vms must stay alive while vm is used.
  const core::VM_Summary* vm = FindVMByName(*vms, name);
  if (vm == nullptr) return CommandStatus::Reported("Error: VM '" + name + "' not found\n");
  const std::string address = firstAddress(*vm);
  if (address.empty()) {
    return CommandStatus::Reported("Error: No IP address available for VM '" + name +
                                   "'\nThe VM may not have cloud-init configured or network interface up yet.\n");
  }
  // Flushed because ssh writes to the same output directly; buffered text could otherwise appear
  // after the session's own.
  std::cout << "Connecting to " << kLoginUser << "@" << address << "...\n" << std::flush;
  auto status = host::RunHostProgram(SSHArguments(address), host::ProgramOutput::kInherit);
  if (!status) return CommandStatus::Reported("SSH connection failed: " + status.error().message() + "\n");
  return CommandStatus::Success();
}

}  // namespace tovik::cmd
