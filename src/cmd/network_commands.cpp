#include <iostream>
#include <string>

#include "cmd/commands.h"
#include "cmd/connect.h"
#include "cmd/output/log_line.h"
#include "cmd/output/network_table.h"

namespace tovik::cmd {

namespace {

constexpr const char* kListLong =
    "List all virtual networks with their status and configuration.\n\nExamples:\n"
    "  tovik network list                # List all networks\n"
    "  tovik network list --format json # JSON output";
constexpr const char* kCreateLong =
    "Create a new virtual network with the specified configuration.\n\nExamples:\n"
    "  tovik network create mynet --bridge mybr0 --subnet 192.168.100.0/24";
constexpr const char* kDeleteLong = "Delete an existing virtual network.\n\nExamples:\n  tovik network delete mynet";
constexpr const char* kStartLong = "Start an existing virtual network.\n\nExamples:\n  tovik network start mynet";
constexpr const char* kStopLong = "Stop an existing virtual network.\n\nExamples:\n  tovik network stop mynet";

// Runs one client operation on the network named by the argument and prints
// "Network '<name>' <done> successfully", or ends with "<failure>: <error>".
template <typename Operation>
void runOnNetwork(const Invocation& invocation, Operation operation, const char* done, const char* failure) {
  const std::string& name = invocation.Args().front();
  auto client = ConnectOrFatal("Failed to connect to libvirt");
  if (libvirtclient::Status status = operation(*client, name); !status) {
    output::Fatal(std::string(failure) + ": " + status.error().message());
  }
  std::cout << "Network '" << name << "' " << done << " successfully\n";
  CloseClient(*client);
}

void runList(const Invocation& invocation) {
  auto client = ConnectOrFatal("Failed to connect to libvirt");
  auto networks = client->GetNetworks();
  if (!networks) output::Fatal("Failed to get networks: " + networks.error().message());
  if (invocation.Text("format") == "json") {
    std::cout << output::FormatNetworkJSON(*networks);
  } else {
    std::cout << output::FormatNetworkTable(*networks);
  }
  CloseClient(*client);
}

void runCreate(const Invocation& invocation) {
  const std::string& bridge = invocation.Text("bridge");
  runOnNetwork(
      invocation,
      [&](libvirtclient::Client& client, const std::string& name) { return client.CreateNetwork(name, bridge); },
      "created", "Failed to create network");
}

void runDelete(const Invocation& invocation) {
  runOnNetwork(
      invocation, [](libvirtclient::Client& client, const std::string& name) { return client.DeleteNetwork(name); },
      "deleted", "Failed to delete network");
}

void runStart(const Invocation& invocation) {
  runOnNetwork(
      invocation,
      [](libvirtclient::Client& client, const std::string& name) { return client.UpdateNetwork(name, "start"); },
      "started", "Failed to start network");
}

void runStop(const Invocation& invocation) {
  runOnNetwork(
      invocation,
      [](libvirtclient::Client& client, const std::string& name) { return client.UpdateNetwork(name, "stop"); },
      "stopped", "Failed to stop network");
}

}  // namespace

void AddNetworkCommands(Command& root) {
  Command& network =
      root.AddGroup({"network", "Manage virtual networks", "Create, delete, start, stop, and list virtual networks."});
  network.AddCommand({"list", "List virtual networks", kListLong, AnyArgs(), {"ls"}}, runList)
      .AddTextFlag("format", "table", "Output format (table, json)");
  network.AddCommand({"create [name]", "Create a virtual network", kCreateLong, ExactArgs(1)}, runCreate)
      .AddTextFlag("bridge", "", "Bridge name for the network")
      .AddTextFlag("subnet", "", "Subnet for the network (e.g., 192.168.100.0/24)")
      .AddBoolFlag("dhcp", true, "Enable DHCP for the network");
  network.AddCommand({"delete [name]", "Delete a virtual network", kDeleteLong, ExactArgs(1)}, runDelete);
  network.AddCommand({"start [name]", "Start a virtual network", kStartLong, ExactArgs(1)}, runStart);
  network.AddCommand({"stop [name]", "Stop a virtual network", kStopLong, ExactArgs(1)}, runStop);
}

}  // namespace tovik::cmd
