#include <iostream>

#include "cmd/commands.h"
#include "cmd/connect.h"
#include "cmd/output/log_line.h"
#include "cmd/output/vm_table.h"

namespace tovik::cmd {

namespace {

constexpr const char* kVMLong = "tovik vm provides commands to create, list, connect, and manage VMs efficiently";
constexpr const char* kLaunchLong =
    "tovik vm launch [name] creates a new VM with sensible defaults:\n"
    "  • 2 vCPUs, 4GB RAM, 10GB disk (DHCP networking)\n"
    "  • Ubuntu template with cloud-init (ubuntu user, SSH enabled)\n"
    "  • Auto-detected SSH key injection\n"
    "  • Essential packages: curl, git, vim\n"
    "  • Auto-starts and ready for SSH";
constexpr const char* kSSHLong = "tovik vm ssh [name] connects to the VM via SSH with auto-detected IP and key";
constexpr const char* kConsoleLong = "tovik vm console [name] attaches to the VM's serial console for live monitoring";

// Positional arguments are ignored.
void runList(const Invocation& /*invocation*/) {
  auto client = ConnectOrFatal("Failed to connect");
  auto summaries = client->GetVMSummaries();
  if (!summaries) output::Fatal("Failed to list VMs: " + summaries.error().message());
  std::cout << output::FormatVMList(*summaries);
  CloseClient(*client);
}

void runDetails(const Invocation& invocation) { NotImplementedYet(invocation); }
void runStart(const Invocation& invocation) { NotImplementedYet(invocation); }
void runStop(const Invocation& invocation) { NotImplementedYet(invocation); }
void runRestart(const Invocation& invocation) { NotImplementedYet(invocation); }
void runDelete(const Invocation& invocation) { NotImplementedYet(invocation); }
void runGuestAgentStatus(const Invocation& invocation) { NotImplementedYet(invocation); }
void runLaunch(const Invocation& invocation) { NotImplementedYet(invocation); }
void runSSH(const Invocation& invocation) { NotImplementedYet(invocation); }
void runConsole(const Invocation& invocation) { NotImplementedYet(invocation); }

void addLifecycleCommands(Command& vm) {
  vm.AddCommand({"start [name]", "Start a virtual machine", "", ExactArgs(1)}, runStart);
  vm.AddCommand({"stop [name]", "Stop a virtual machine", "", ExactArgs(1)}, runStop)
      .AddBoolFlag("force", false, "Force stop (equivalent to power off)");
  vm.AddCommand({"restart [name]", "Restart a virtual machine", "", ExactArgs(1)}, runRestart)
      .AddBoolFlag("force", false, "Force restart");
  vm.AddCommand({"delete [name]", "Delete a virtual machine", "Delete a virtual machine and optionally its storage",
                 ExactArgs(1)},
                runDelete)
      .AddBoolFlag("force", false, "Skip confirmation prompt")
      .AddBoolFlag("delete-storage", false, "Also delete VM storage");
}

}  // namespace

void AddVMCommands(Command& root) {
  Command& vm = root.AddGroup({"vm", "Manage virtual machines", kVMLong});
  vm.AddCommand({"list", "List all virtual machines", "", AnyArgs()}, runList);
  vm.AddCommand({"details [name]", "Show detailed information about a VM", "", ExactArgs(1)}, runDetails);
  addLifecycleCommands(vm);
  vm.AddCommand({"launch [name]", "Launch a new VM with smart defaults", kLaunchLong, AnyArgs()}, runLaunch);
  vm.AddCommand({"ssh [name]", "SSH into a running VM", kSSHLong, AnyArgs()}, runSSH);
  vm.AddCommand({"console [name]", "Attach to VM serial console", kConsoleLong, AnyArgs()}, runConsole);
  Command& agent = vm.AddGroup({"guest-agent", "Manage guest agent", "Commands to interact with the QEMU guest agent"});
  agent.AddCommand({"status [name]", "Check guest agent status", "", ExactArgs(1)}, runGuestAgentStatus);
}

}  // namespace tovik::cmd
