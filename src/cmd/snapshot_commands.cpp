#include <iostream>
#include <string>

#include "cmd/commands.h"
#include "cmd/output/snapshot_table.h"
#include "cmd/output_flag.h"
#include "libvirtclient/client.h"

namespace tovik::cmd {

namespace {

constexpr const char* kSnapshotLong = "Create, list, and manage VM snapshots for quick VM templating.";
constexpr const char* kSnapshotCreateLong =
    "Create a snapshot of a VM that can be used as a template.\n"
    "\n"
    "Examples:\n"
    "  tovik snapshot create web-server --name base-config\n"
    "  tovik snapshot create web-server --name \"v1.0\" --description \"Production ready configuration\"";

constexpr const char* kSnapshotConnectFailure = "Failed to connect to libvirt";

using libvirtclient::Client;

// The first VM of the list whose name or UUID equals the reference; the
// failure text ("Failed to get VMs: ...", "VM '<reference>' not found") when
// there is none.
core::Result<core::VM_Summary> findVM(Client& client, const std::string& reference) {
  auto vms = client.GetVMSummaries();
  if (!vms) return vms.error().Wrap("Failed to get VMs");
  for (const core::VM_Summary& vm : *vms) {
    if (vm.Name == reference || vm.UUID == reference) return vm;
  }
  return core::Error("VM '" + reference + "' not found", core::ErrorKind::kNotFound);
}

CommandStatus runSnapshotCreate(const Invocation& invocation, Client& client) {
  auto vm = findVM(client, invocation.Args()[0]);
  if (!vm) return CommandStatus::Fatal(vm.error().message());
  const core::CreateSnapshotRequest request{.Name = invocation.Text("name"),
                                            .Description = invocation.Text("description")};
  std::cout << "📸 Creating snapshot '" << request.Name << "' of VM '" << vm->Name << "'...\n";
  auto snapshot = client.CreateVMSnapshot(vm->UUID, request);
  if (!snapshot) return CommandStatus::Fatal("Failed to create snapshot", snapshot.error());
  std::cout << "✅ Snapshot created successfully!\n"
            << "   Name: " << snapshot->Name << "\n"
            << "   Description: " << snapshot->Description << "\n"
            << "   Created: " << output::FormatSnapshotTime(snapshot->CreationTS) << "\n";
  return CommandStatus::Success();
}

CommandStatus runSnapshotList(const Invocation& invocation, Client& client) {
  auto format = OutputFormatOf(invocation);
  if (!format) return UnknownOutputFormat(format.error());
  auto vm = findVM(client, invocation.Args()[0]);
  if (!vm) return CommandStatus::Fatal(vm.error().message());
  auto snapshots = client.GetVMSnapshots(vm->UUID);
  if (!snapshots) return CommandStatus::Fatal("Failed to get snapshots", snapshots.error());
  if (*format == OutputFormat::kJSON) {
    PrintJSONDocument(*snapshots);
  } else if (snapshots->empty()) {
    std::cout << "No snapshots found for VM '" << vm->Name << "'\n";
  } else {
    std::cout << "📸 Snapshots for VM '" << vm->Name << "':\n\n" << output::FormatSnapshotTable(*snapshots);
  }
  return CommandStatus::Success();
}

CommandStatus runRevert(const Invocation& invocation, Client& client) {
  // A reference into the invocation's arguments, which outlive this call. Index 1 exists because
  // the command is registered with ExactArgs(2).
  const std::string& snapshot_name = invocation.Args()[1];
  auto vm = findVM(client, invocation.Args()[0]);
  if (!vm) return CommandStatus::Fatal(vm.error().message());
  std::cout << "⏪ Reverting VM '" << vm->Name << "' to snapshot '" << snapshot_name << "'...\n";
  // The snapshot name is passed on as typed, with no lookup here, so an unknown name shows up as a
  // failure of this call, after the progress line.
  if (auto reverted = client.RevertToVMSnapshot(vm->UUID, snapshot_name); !reverted) {
    return CommandStatus::Fatal("Failed to revert to snapshot", reverted.error());
  }
  std::cout << "✅ VM reverted to snapshot '" << snapshot_name << "' successfully!\n";
  return CommandStatus::Success();
}

}  // namespace

void AddSnapshotCommands(Command& root) {
  Command& snapshot = root.AddGroup({"snapshot", "Manage VM snapshots", kSnapshotLong});
  snapshot
      .AddClientCommand({"create [vm-name]", "Create a snapshot of a VM", kSnapshotCreateLong, ExactArgs(1)},
                        kSnapshotConnectFailure, runSnapshotCreate)
      .AddTextFlag("name", "", "Snapshot name (required)")
      .AddTextFlag("description", "", "Snapshot description")
      .MarkRequired("name");
  AddOutputFlag(snapshot.AddClientCommand({"list [vm-name]", "List snapshots for a VM", "", ExactArgs(1)},
                                          kSnapshotConnectFailure, runSnapshotList));
  snapshot.AddClientCommand({"revert [vm-name] [snapshot-name]", "Revert VM to a snapshot", "", ExactArgs(2)},
                            kSnapshotConnectFailure, runRevert);
}

}  // namespace tovik::cmd
