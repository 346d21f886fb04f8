#include "cmd/ssh.h"

#include <cstdlib>
#include <iostream>

#include "cmd/connect.h"
#include "cmd/output/log_line.h"
#include "host/program.h"

namespace tovik::cmd {

namespace {

constexpr const char* kLoginUser = "ubuntu";

// A message on standard output and exit status 1 at once.
[[noreturn]] void failWith(const std::string& lines) {
  std::cout << lines << std::flush;
  std::_Exit(1);
}

const core::VM_Summary* findByName(const std::vector<core::VM_Summary>& vms, const std::string& name) {
  for (const core::VM_Summary& vm : vms) {
    if (vm.Name == name) return &vm;
  }
  return nullptr;
}

std::string firstAddress(const core::VM_Summary& vm) {
  if (!vm.IPAddresses || vm.IPAddresses->empty()) return {};
  return vm.IPAddresses->front();
}

}  // namespace

std::vector<std::string> sshArguments(const std::string& address) {
  return {"ssh", "-i", "~/.ssh/id_rsa", std::string(kLoginUser) + "@" + address};
}

void RunSSH(const Invocation& invocation) {
  const std::string name = invocation.Args().empty() ? std::string() : invocation.Args().front();
  if (name.empty()) failWith("Error: VM name required\n");
  auto client = ConnectOrFatal("Failed to connect");
  auto vms = client->GetVMSummaries();
  if (!vms) output::Fatal("Failed to get VMs: " + vms.error().message());
  const core::VM_Summary* vm = findByName(*vms, name);
  if (vm == nullptr) failWith("Error: VM '" + name + "' not found\n");
  const std::string address = firstAddress(*vm);
  if (address.empty()) {
    failWith("Error: No IP address available for VM '" + name +
             "'\nThe VM may not have cloud-init configured or network interface up yet.\n");
  }
  std::cout << "Connecting to " << kLoginUser << "@" << address << "...\n" << std::flush;
  auto status = host::RunHostProgram(sshArguments(address), host::ProgramOutput::kInherit);
  if (!status) failWith("SSH connection failed: " + status.error().message() + "\n");
  CloseClient(*client);
}

}  // namespace tovik::cmd
