#include <iostream>
#include <string>

#include "cmd/commands.h"
#include "cmd/output/network_table.h"
#include "cmd/output_flag.h"
#include "libvirtclient/client.h"

namespace tovik::cmd {

namespace {

using libvirtclient::Client;

constexpr const char* kNetworkConnectFailure = "Failed to connect to libvirt";
constexpr const char* kListLong =
    "List all virtual networks with their status and configuration.\n\nExamples:\n"
    "  tovik network list                # List all networks\n"
    "  tovik network list --format json # JSON output";
constexpr const char* kNetworkCreateLong =
    "Create a new virtual network with the specified configuration.\n\nExamples:\n"
    "  tovik network create mynet --bridge mybr0 --subnet 192.168.100.0/24\n"
    "  tovik network create lab --bridge labbr0 --subnet 10.20.0.0/16 --dhcp=false";
constexpr const char* kDeleteLong = "Delete an existing virtual network.\n\nExamples:\n  tovik network delete mynet";
constexpr const char* kStartLong = "Start an existing virtual network.\n\nExamples:\n  tovik network start mynet";
constexpr const char* kStopLong = "Stop an existing virtual network.\n\nExamples:\n  tovik network stop mynet";

// Runs one client operation on the network named by the argument and prints
// "Network '<name>' <done> successfully", or fails with "<failure>: <error>".
template <typename Operation>
CommandStatus runOnNetwork(const Invocation& invocation, Client& client, Operation operation, const char* done,
                           const char* failure) {
  // Needs at least one argument. The commands that come here are registered with ExactArgs(1), and
  // a new one must be too, as front() on an empty list is undefined.
  const std::string& name = invocation.Args().front();
  // The operation is any callable that takes the client and the name and returns a Status. On
  // failure the success line is skipped and the client's error is passed on with the command's own
  // heading.
  if (libvirtclient::Status status = operation(client, name); !status)
    return CommandStatus::Fatal(failure, status.error());
  std::cout << "Network '" << name << "' " << done << " successfully\n";
  return CommandStatus::Success();
}

CommandStatus runNetworkList(const Invocation& invocation, Client& client) {
  auto format = OutputFormatOf(invocation);
  if (!format) return UnknownOutputFormat(format.error());
  auto networks = client.GetNetworks();
  if (!networks) return CommandStatus::Fatal("Failed to get networks", networks.error());
  if (invocation.Text("output") == "json") {
    PrintJSONDocument(*networks);
  } else if (*format == OutputFormat::kJSON) {
    std::cout << output::FormatNetworkJSON(*networks);
  } else {
    std::cout << output::FormatNetworkTable(*networks);
  }
  return CommandStatus::Success();
}

CommandStatus runNetworkCreate(const Invocation& invocation, Client& client) {
  const std::string& bridge = invocation.Text("bridge");
  const libvirtclient::NetworkAddressing addressing{.subnet = invocation.Text("subnet"),
                                                    .dhcp = invocation.Bool("dhcp")};
  return runOnNetwork(
      invocation, client,
      [&](Client& on, const std::string& name) { return on.CreateNetwork(name, bridge, addressing); }, "created",
      "Failed to create network");
}

CommandStatus runNetworkDelete(const Invocation& invocation, Client& client) {
  return runOnNetwork(
      invocation, client, [](Client& on, const std::string& name) { return on.DeleteNetwork(name); }, "deleted",
      "Failed to delete network");
}

CommandStatus runNetworkStart(const Invocation& invocation, Client& client) {
  return runOnNetwork(
      invocation, client,
      [](Client& on, const std::string& name) { return on.UpdateNetwork(name, libvirtclient::NetworkAction::kStart); },
      "started", "Failed to start network");
}

CommandStatus runNetworkStop(const Invocation& invocation, Client& client) {
  return runOnNetwork(
      invocation, client,
      [](Client& on, const std::string& name) { return on.UpdateNetwork(name, libvirtclient::NetworkAction::kStop); },
      "stopped", "Failed to stop network");
}

}  // namespace

void AddNetworkCommands(Command& root) {
  Command& network =
      root.AddGroup({"network", "Manage virtual networks", "Create, delete, start, stop, and list virtual networks."});
  AddOutputFlag(network
                    .AddClientCommand({"list", "List virtual networks", kListLong, AnyArgs(), {"ls"}},
                                      kNetworkConnectFailure, runNetworkList)
                    .AddTextFlag("format", "table", "Output format (table, json)"));
  network
      .AddClientCommand({"create [name]", "Create a virtual network", kNetworkCreateLong, ExactArgs(1)},
                        kNetworkConnectFailure, runNetworkCreate)
      .AddTextFlag("bridge", "", "Bridge name for the network")
      .AddTextFlag("subnet", "", "Subnet for the network (e.g., 192.168.100.0/24)")
      .AddBoolFlag("dhcp", true, "Enable DHCP for the network");
  network.AddClientCommand({"delete [name]", "Delete a virtual network", kDeleteLong, ExactArgs(1)},
                           kNetworkConnectFailure, runNetworkDelete);
  network.AddClientCommand({"start [name]", "Start a virtual network", kStartLong, ExactArgs(1)},
                           kNetworkConnectFailure, runNetworkStart);
  network.AddClientCommand({"stop [name]", "Stop a virtual network", kStopLong, ExactArgs(1)}, kNetworkConnectFailure,
                           runNetworkStop);
}

}  // namespace tovik::cmd
