#include <iostream>
#include <sstream>
#include <string>

#include "cmd/commands.h"
#include "cmd/connect.h"
#include "cmd/console.h"
#include "cmd/launch.h"
#include "cmd/output/log_line.h"
#include "cmd/output/vm_details_report.h"
#include "cmd/output/vm_table.h"
#include "cmd/ssh.h"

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

// Ends a failed client operation with "<failure>: <error>".
void fatalOnError(const libvirtclient::Status& status, const std::string& failure) {
  if (!status) output::Fatal(failure + ": " + status.error().message());
}

void runDetails(const Invocation& invocation) {
  auto client = ConnectOrFatal("Failed to connect");
  auto details = client->GetVMDetails(invocation.Args()[0]);
  if (!details) output::Fatal("Failed to get VM details: " + details.error().message());
  std::cout << output::FormatVMDetails(*details);
  CloseClient(*client);
}

void runStart(const Invocation& invocation) {
  const std::string& name = invocation.Args()[0];
  auto client = ConnectOrFatal("Failed to connect");
  fatalOnError(client->StartVM(name), "Failed to start VM");
  std::cout << "VM '" << name << "' started successfully\n";
  CloseClient(*client);
}

void runStop(const Invocation& invocation) {
  const std::string& name = invocation.Args()[0];
  bool force = invocation.Bool("force");
  auto client = ConnectOrFatal("Failed to connect");
  fatalOnError(force ? client->ForceStopVM(name) : client->StopVM(name), "Failed to stop VM");
  std::cout << "VM '" << name << "' " << (force ? "force stopped" : "stopped") << " successfully\n";
  CloseClient(*client);
}

void runRestart(const Invocation& invocation) {
  const std::string& name = invocation.Args()[0];
  auto client = ConnectOrFatal("Failed to connect");
  fatalOnError(client->RestartVM(name, invocation.Bool("force")), "Failed to restart VM");
  std::cout << "VM '" << name << "' restarted successfully\n";
  CloseClient(*client);
}

// The prompt and one line of standard input: true only for "y" or "Y" as the
// first word; an empty line, end of input or a read error decline.
bool confirmDeletion(const std::string& name) {
  std::cout << "Are you sure you want to delete VM '" << name << "'? (y/N): " << std::flush;
  std::string line;
  if (!std::getline(std::cin, line)) return false;
  std::string answer;
  std::istringstream(line) >> answer;
  return answer == "y" || answer == "Y";
}

void runDelete(const Invocation& invocation) {
  const std::string& uuid = invocation.Args()[0];
  auto client = ConnectOrFatal("Failed to connect");
  if (!invocation.Bool("force") && !confirmDeletion(uuid)) {
    std::cout << "Cancelled\n";
    CloseClient(*client);
    return;
  }
  fatalOnError(client->DeleteVM(uuid, invocation.Bool("delete-storage")), "Failed to delete VM");
  std::cout << "VM '" << uuid << "' deleted successfully\n";
  CloseClient(*client);
}

void runGuestAgentStatus(const Invocation& invocation) {
  const std::string& name = invocation.Args()[0];
  auto client = ConnectOrFatal("Failed to connect");
  auto status = client->GetGuestAgentStatus(name);
  if (!status) output::Fatal("Failed to get guest agent status: " + status.error().message());
  std::cout << "Guest Agent Status for VM '" << name << "': " << *status << "\n";
  CloseClient(*client);
}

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
  vm.AddCommand({"launch [name]", "Launch a new VM with smart defaults", kLaunchLong, AnyArgs()}, RunLaunch);
  vm.AddCommand({"ssh [name]", "SSH into a running VM", kSSHLong, AnyArgs()}, RunSSH);
  vm.AddCommand({"console [name]", "Attach to VM serial console", kConsoleLong, AnyArgs()}, RunConsole);
  Command& agent = vm.AddGroup({"guest-agent", "Manage guest agent", "Commands to interact with the QEMU guest agent"});
  agent.AddCommand({"status [name]", "Check guest agent status", "", ExactArgs(1)}, runGuestAgentStatus);
}

}  // namespace tovik::cmd
