#include <iostream>
#include <sstream>
#include <string>

#include "cmd/commands.h"
#include "cmd/console.h"
#include "cmd/launch.h"
#include "cmd/output/vm_details_report.h"
#include "cmd/output/vm_table.h"
#include "cmd/output_flag.h"
#include "cmd/ssh.h"
#include "cmd/vm_move.h"
#include "cmd/vm_name.h"
#include "cmd/vm_screenshot.h"
#include "libvirtclient/client.h"

namespace tovik::cmd {

namespace {

constexpr const char* kVMLong = "tovik vm provides commands to create, list, connect, and manage VMs efficiently";
// Plain help text: nothing ties these figures to the code behind RunLaunch, so a change of the
// launch defaults has to be repeated here.
constexpr const char* kLaunchLong =
    "tovik vm launch [name] creates a new VM with sensible defaults:\n"
    "  • 2 vCPUs, 4GB RAM, 10GB disk (DHCP networking)\n"
    "  • Ubuntu template with cloud-init (ubuntu user, SSH enabled)\n"
    "  • Auto-detected SSH key injection\n"
    "  • Essential packages: curl, git, vim\n"
    "  • Auto-starts and ready for SSH";
constexpr const char* kSSHLong = "tovik vm ssh [name] connects to the VM via SSH with auto-detected IP and key";
constexpr const char* kConsoleLong = "tovik vm console [name] attaches to the VM's serial console for live monitoring";

constexpr const char* kConnectFailure = "Failed to connect";

using libvirtclient::Client;

// Positional arguments are ignored.
CommandStatus runList(const Invocation& invocation, Client& client) {
  auto format = OutputFormatOf(invocation);
  if (!format) return UnknownOutputFormat(format.error());
  auto summaries = client.GetVMSummaries();
  if (!summaries) return CommandStatus::Fatal("Failed to list VMs", summaries.error());
  if (*format == OutputFormat::kJSON) {
    PrintJSONDocument(*summaries);
  } else {
    std::cout << output::FormatVMList(*summaries);
  }
  return CommandStatus::Success();
}

CommandStatus runDetails(const Invocation& invocation, Client& client) {
  auto format = OutputFormatOf(invocation);
  if (!format) return UnknownOutputFormat(format.error());
  auto details = client.GetVMDetails(invocation.Args()[0]);
  if (!details) return CommandStatus::Fatal("Failed to get VM details", details.error());
  if (*format == OutputFormat::kJSON) {
    PrintJSONDocument(*details);
  } else {
    std::cout << output::FormatVMDetails(*details);
  }
  return CommandStatus::Success();
}

CommandStatus runStart(const Invocation& invocation, Client& client) {
  const std::string& name = invocation.Args()[0];
  if (auto started = client.StartVM(name); !started) return CommandStatus::Fatal("Failed to start VM", started.error());
  std::cout << "VM '" << name << "' started successfully\n";
  return CommandStatus::Success();
}

CommandStatus runStop(const Invocation& invocation, Client& client) {
  const std::string& name = invocation.Args()[0];
  // Read once and used twice, so the client call and the wording of the success message cannot
  // disagree.
  bool force = invocation.Bool("force");
  // Only the chosen branch of the conditional runs: --force calls ForceStopVM and does not try
  // StopVM first.
  if (auto stopped = force ? client.ForceStopVM(name) : client.StopVM(name); !stopped) {
    return CommandStatus::Fatal("Failed to stop VM", stopped.error());
  }
  std::cout << "VM '" << name << "' " << (force ? "force stopped" : "stopped") << " successfully\n";
  return CommandStatus::Success();
}

CommandStatus runRestart(const Invocation& invocation, Client& client) {
  const std::string& name = invocation.Args()[0];
  // Unlike stop, restart has one client call for both cases and passes the flag through.
  if (auto restarted = client.RestartVM(name, invocation.Bool("force")); !restarted) {
    return CommandStatus::Fatal("Failed to restart VM", restarted.error());
  }
  std::cout << "VM '" << name << "' restarted successfully\n";
  return CommandStatus::Success();
}

// The prompt and one line of standard input: true only for "y" or "Y" as the
// first word; an empty line, end of input or a read error decline.
bool confirmDeletion(const std::string& name) {
  // The prompt ends without a newline, so it is flushed to be visible before the read blocks.
  std::cout << "Are you sure you want to delete VM '" << name << "'? (y/N): " << std::flush;
  std::string line;
  if (!std::getline(std::cin, line)) return false;
  std::string answer;
  // Extraction skips leading blanks and stops at the next one, so "  y please" confirms while
  // "yes" does not; a blank line leaves answer empty and declines.
  std::istringstream(line) >> answer;
  return answer == "y" || answer == "Y";
}

CommandStatus runDelete(const Invocation& invocation, Client& client) {
  const std::string& uuid = invocation.Args()[0];
  // The order matters: with --force the right side is not evaluated, so no prompt is shown and
  // standard input is not read.
  if (!invocation.Bool("force") && !confirmDeletion(uuid)) {
    std::cout << "Cancelled\n";
    // Declining is a normal outcome, so it returns Success without calling the client.
    return CommandStatus::Success();
  }
  // The typed argument, held in uuid, is the same text the prompt shows. Deleting the storage is
  // requested only when --delete-storage is given.
  if (auto deleted = client.DeleteVM(uuid, invocation.Bool("delete-storage")); !deleted) {
    return CommandStatus::Fatal("Failed to delete VM", deleted.error());
  }
  std::cout << "VM '" << uuid << "' deleted successfully\n";
  return CommandStatus::Success();
}

CommandStatus runGuestAgentStatus(const Invocation& invocation, Client& client) {
  const std::string& name = invocation.Args()[0];
  auto status = client.GetGuestAgentStatus(name);
  if (!status) return CommandStatus::Fatal("Failed to get guest agent status", status.error());
  std::cout << "Guest Agent Status for VM '" << name << "': " << *status << "\n";
  return CommandStatus::Success();
}

void addLifecycleCommands(Command& vm) {
  vm.AddClientCommand({"start [name]", "Start a virtual machine", "", ExactArgs(1)}, kConnectFailure, runStart);
  vm.AddClientCommand({"stop [name]", "Stop a virtual machine", "", ExactArgs(1)}, kConnectFailure, runStop)
      .AddBoolFlag("force", false, "Force stop (equivalent to power off)");
  vm.AddClientCommand({"restart [name]", "Restart a virtual machine", "", ExactArgs(1)}, kConnectFailure, runRestart)
      .AddBoolFlag("force", false, "Force restart");
  // The two flags are independent: --force only skips the prompt and does not imply
  // --delete-storage.
  vm.AddClientCommand({"delete [name]", "Delete a virtual machine",
                       "Delete a virtual machine and optionally its storage", ExactArgs(1)},
                      kConnectFailure, runDelete)
      .AddBoolFlag("force", false, "Skip confirmation prompt")
      .AddBoolFlag("delete-storage", false, "Also delete VM storage");
}

}  // namespace

void AddVMCommands(Command& root) {
  Command& vm = root.AddGroup({"vm", "Manage virtual machines", kVMLong});
  AddOutputFlag(vm.AddClientCommand({"list", "List all virtual machines", "", AnyArgs()}, kConnectFailure, runList));
  AddOutputFlag(
      vm.AddClientCommand({"details [name]", "Show detailed information about a VM", "", ExactArgs(1), {"show"}},
                          kConnectFailure, runDetails));
  addLifecycleCommands(vm);
  AddVMMoveCommand(vm);
  vm.AddClientCommand({"launch [name]", "Launch a new VM with smart defaults", kLaunchLong, AnyArgs()}, kConnectFailure,
                      RunLaunch, CheckLaunchName);
  vm.AddClientCommand({"ssh [name]", "SSH into a running VM", kSSHLong, AnyArgs()}, kConnectFailure, RunSSH,
                      RequireVMName);
  vm.AddClientCommand({"console [name]", "Attach to VM serial console", kConsoleLong, AnyArgs()}, kConnectFailure,
                      RunConsole, RequireVMName);
  vm.AddClientCommand({"screenshot [name] [file]", "Save a VM's screen as a PNG file", "", ExactArgs(2)},
                      kConnectFailure, RunScreenshot);
  Command& agent = vm.AddGroup({"guest-agent", "Manage guest agent", "Commands to interact with the QEMU guest agent"});
  agent.AddClientCommand({"status [name]", "Check guest agent status", "", ExactArgs(1)}, kConnectFailure,
                         runGuestAgentStatus);
}

}  // namespace tovik::cmd
