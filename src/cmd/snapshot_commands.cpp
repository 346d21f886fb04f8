#include "cmd/commands.h"

namespace tovik::cmd {

namespace {

constexpr const char* kSnapshotLong = "Create, list, and manage VM snapshots for quick VM templating.";
constexpr const char* kCreateLong =
    "Create a snapshot of a VM that can be used as a template.\n"
    "\n"
    "Examples:\n"
    "  tovik snapshot create web-server --name base-config\n"
    "  tovik snapshot create web-server --name \"v1.0\" --description \"Production ready configuration\"";

CommandStatus runCreate(const Invocation& invocation) { return NotImplementedYet(invocation); }
CommandStatus runList(const Invocation& invocation) { return NotImplementedYet(invocation); }
CommandStatus runRevert(const Invocation& invocation) { return NotImplementedYet(invocation); }

}  // namespace

void AddSnapshotCommands(Command& root) {
  Command& snapshot = root.AddGroup({"snapshot", "Manage VM snapshots", kSnapshotLong});
  snapshot.AddCommand({"create [vm-name]", "Create a snapshot of a VM", kCreateLong, ExactArgs(1)}, runCreate)
      .AddTextFlag("name", "", "Snapshot name (required)")
      .AddTextFlag("description", "", "Snapshot description")
      .MarkRequired("name");
  snapshot.AddCommand({"list [vm-name]", "List snapshots for a VM", "", ExactArgs(1)}, runList);
  snapshot.AddCommand({"revert [vm-name] [snapshot-name]", "Revert VM to a snapshot", "", ExactArgs(2)}, runRevert);
}

}  // namespace tovik::cmd
