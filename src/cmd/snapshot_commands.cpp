#include <iostream>
#include <string>

#include "cmd/commands.h"
#include "cmd/connect.h"
#include "cmd/output/log_line.h"
#include "cmd/output/snapshot_table.h"

namespace tovik::cmd {

namespace {

constexpr const char* kSnapshotLong = "Create, list, and manage VM snapshots for quick VM templating.";
constexpr const char* kCreateLong =
    "Create a snapshot of a VM that can be used as a template.\n"
    "\n"
    "Examples:\n"
    "  tovik snapshot create web-server --name base-config\n"
    "  tovik snapshot create web-server --name \"v1.0\" --description \"Production ready configuration\"";

// The first VM of the list whose name or UUID equals the reference.
core::VM_Summary findVMOrFatal(libvirtclient::Client& client, const std::string& reference) {
  auto vms = client.GetVMSummaries();
  if (!vms) output::Fatal("Failed to get VMs: " + vms.error().message());
  for (const core::VM_Summary& vm : *vms) {
    if (vm.Name == reference || vm.UUID == reference) return vm;
  }
  output::Fatal("VM '" + reference + "' not found");
}

void runCreate(const Invocation& invocation) {
  auto client = ConnectOrFatal("Failed to connect to libvirt");
  core::VM_Summary vm = findVMOrFatal(*client, invocation.Args()[0]);
  const core::CreateSnapshotRequest request{.Name = invocation.Text("name"),
                                            .Description = invocation.Text("description")};
  std::cout << "📸 Creating snapshot '" << request.Name << "' of VM '" << vm.Name << "'...\n";
  auto snapshot = client->CreateVMSnapshot(vm.UUID, request);
  if (!snapshot) output::Fatal("Failed to create snapshot: " + snapshot.error().message());
  std::cout << "✅ Snapshot created successfully!\n"
            << "   Name: " << snapshot->Name << "\n"
            << "   Description: " << snapshot->Description << "\n"
            << "   Created: " << output::FormatSnapshotTime(snapshot->CreationTS) << "\n";
  CloseClient(*client);
}

void runList(const Invocation& invocation) {
  auto client = ConnectOrFatal("Failed to connect to libvirt");
  core::VM_Summary vm = findVMOrFatal(*client, invocation.Args()[0]);
  auto snapshots = client->GetVMSnapshots(vm.UUID);
  if (!snapshots) output::Fatal("Failed to get snapshots: " + snapshots.error().message());
  if (snapshots->empty()) {
    std::cout << "No snapshots found for VM '" << vm.Name << "'\n";
  } else {
    std::cout << "📸 Snapshots for VM '" << vm.Name << "':\n\n" << output::FormatSnapshotTable(*snapshots);
  }
  CloseClient(*client);
}

void runRevert(const Invocation& invocation) {
  const std::string& snapshot_name = invocation.Args()[1];
  auto client = ConnectOrFatal("Failed to connect to libvirt");
  core::VM_Summary vm = findVMOrFatal(*client, invocation.Args()[0]);
  std::cout << "⏪ Reverting VM '" << vm.Name << "' to snapshot '" << snapshot_name << "'...\n";
  if (auto reverted = client->RevertToVMSnapshot(vm.UUID, snapshot_name); !reverted) {
    output::Fatal("Failed to revert to snapshot: " + reverted.error().message());
  }
  std::cout << "✅ VM reverted to snapshot '" << snapshot_name << "' successfully!\n";
  CloseClient(*client);
}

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
