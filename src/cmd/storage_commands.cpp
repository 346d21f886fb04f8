#include "cmd/commands.h"

namespace tovik::cmd {

namespace {

constexpr const char* kFormatHelp = "Output format (table, json)";
constexpr const char* kPoolListLong =
    "List all storage pools with their status and capacity.\n\nExamples:\n"
    "  tovik storage pool list                # List all pools\n"
    "  tovik storage pool list --format json # JSON output";
constexpr const char* kVolumeListLong =
    "List all volumes in the specified storage pool.\n\nExamples:\n"
    "  tovik storage volume list default     # List volumes in default pool\n"
    "  tovik storage volume list --format json default";
constexpr const char* kVolumeCreateLong =
    "Create a new storage volume in the specified pool.\n\nExamples:\n"
    "  tovik storage volume create default myvolume --size 10G\n"
    "  tovik storage volume create default myvolume --size 10G --format qcow2";
constexpr const char* kVolumeDeleteLong =
    "Delete an existing storage volume from the specified pool.\n\nExamples:\n"
    "  tovik storage volume delete default myvolume";
constexpr const char* kVolumeResizeLong =
    "Resize an existing storage volume. Only expansion is supported for safety.\n\nExamples:\n"
    "  tovik storage volume resize default myvolume 20G";

void runPoolList(const Invocation& invocation) { NotImplementedYet(invocation); }
void runVolumeList(const Invocation& invocation) { NotImplementedYet(invocation); }
void runVolumeCreate(const Invocation& invocation) { NotImplementedYet(invocation); }
void runVolumeDelete(const Invocation& invocation) { NotImplementedYet(invocation); }
void runVolumeResize(const Invocation& invocation) { NotImplementedYet(invocation); }

void addPoolCommands(Command& storage) {
  Command& pool = storage.AddGroup({"pool", "Manage storage pools", "Create, delete, and list storage pools."});
  pool.AddCommand({"list", "List storage pools", kPoolListLong, AnyArgs(), {"ls"}}, runPoolList)
      .AddTextFlag("format", "table", kFormatHelp);
}

void addVolumeCommands(Command& storage) {
  Command& volume =
      storage.AddGroup({"volume", "Manage storage volumes", "Create, delete, resize, and list storage volumes."});
  volume
      .AddCommand({"list [pool-name]", "List volumes in a storage pool", kVolumeListLong, ExactArgs(1), {"ls"}},
                  runVolumeList)
      .AddTextFlag("format", "table", kFormatHelp);
  volume
      .AddCommand({"create [pool-name] [volume-name]", "Create a storage volume", kVolumeCreateLong, ExactArgs(2)},
                  runVolumeCreate)
      .AddTextFlag("size", "10G", "Size of the volume (e.g., 10G, 1024M)")
      .AddTextFlag("format", "qcow2", "Format of the volume (qcow2, raw)");
  volume.AddCommand({"delete [pool-name] [volume-name]", "Delete a storage volume", kVolumeDeleteLong, ExactArgs(2)},
                    runVolumeDelete);
  volume.AddCommand(
      {"resize [pool-name] [volume-name] [new-size]", "Resize a storage volume", kVolumeResizeLong, ExactArgs(3)},
      runVolumeResize);
}

}  // namespace

void AddStorageCommands(Command& root) {
  Command& storage = root.AddGroup(
      {"storage", "Manage storage pools and volumes", "Create, delete, resize, and list storage pools and volumes."});
  addPoolCommands(storage);
  addVolumeCommands(storage);
}

}  // namespace tovik::cmd
