#include "cmd/commands.h"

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

void runList(const Invocation& invocation) { NotImplementedYet(invocation); }
void runCreate(const Invocation& invocation) { NotImplementedYet(invocation); }
void runDelete(const Invocation& invocation) { NotImplementedYet(invocation); }
void runStart(const Invocation& invocation) { NotImplementedYet(invocation); }
void runStop(const Invocation& invocation) { NotImplementedYet(invocation); }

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
