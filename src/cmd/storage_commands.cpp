#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "cmd/commands.h"
#include "cmd/output/storage_tables.h"
#include "cmd/output_flag.h"
#include "cmd/size_text.h"
#include "core/records_json.h"
#include "libvirtclient/client.h"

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

constexpr const char* kStorageConnectFailure = "Failed to connect to libvirt";
constexpr const char* kInvalidSize = "Invalid size format";

using libvirtclient::Client;

// --format json writes the records indented; -o json writes them as the API does.
template <typename Record>
void printJSON(const Invocation& invocation, const std::vector<Record>& records) {
  if (invocation.Text("output") == "json") return PrintJSONDocument(records);
  std::cout << core::EncodeJSON(records, 2) << '\n';
}

// The size text in whole gibibytes (the fraction cut off); the parser's
// error for a text that does not parse.
core::Result<std::uint64_t> sizeInGiB(const std::string& size_text) {
  auto gibibytes = ParseSizeToGB(size_text);
  if (!gibibytes) return gibibytes.error();
  // The cast truncates toward zero rather than rounding, so a parsed 1.5 becomes 1 and 10.9
  // becomes 10.
  return static_cast<std::uint64_t>(*gibibytes);
}

CommandStatus runPoolList(const Invocation& invocation, Client& client) {
  auto format = OutputFormatOf(invocation);
  if (!format) return UnknownOutputFormat(format.error());
  auto pools = client.GetStoragePools();
  if (!pools) return CommandStatus::Fatal("Failed to get storage pools", pools.error());
  if (*format == OutputFormat::kJSON) {
    printJSON(invocation, *pools);
  } else {
    std::cout << output::FormatPoolsTable(*pools);
  }
  return CommandStatus::Success();
}

CommandStatus runVolumeList(const Invocation& invocation, Client& client) {
  auto format = OutputFormatOf(invocation);
  if (!format) return UnknownOutputFormat(format.error());
  auto volumes = client.GetVolumes(invocation.Args()[0]);
  if (!volumes) return CommandStatus::Fatal("Failed to get volumes", volumes.error());
  if (*format == OutputFormat::kJSON) {
    printJSON(invocation, *volumes);
  } else {
    std::cout << output::FormatVolumesTable(*volumes);
  }
  return CommandStatus::Success();
}

CommandStatus runVolumeCreate(const Invocation& invocation, Client& client) {
  const std::string& pool = invocation.Args()[0];
  const std::string& volume = invocation.Args()[1];
  // The size is parsed before the client is asked for anything, so a text that does not parse
  // creates no volume. Without --size the flag's default "10G" takes the same path and gives
  // SizeGB 10.
  auto size = sizeInGiB(invocation.Text("size"));
  if (!size) return CommandStatus::Fatal(kInvalidSize, size.error());
  if (auto created = client.CreateVolume(pool, {.Name = volume, .SizeGB = *size}); !created) {
    return CommandStatus::Fatal("Failed to create volume", created.error());
  }
  std::cout << "Volume '" << volume << "' created successfully in pool '" << pool << "'\n";
  return CommandStatus::Success();
}

CommandStatus runVolumeDelete(const Invocation& invocation, Client& client) {
  const std::string& pool = invocation.Args()[0];
  const std::string& volume = invocation.Args()[1];
  // Runs without a confirmation prompt or a force flag, unlike vm delete.
  if (auto deleted = client.DeleteVolume(pool, volume); !deleted) {
    return CommandStatus::Fatal("Failed to delete volume", deleted.error());
  }
  std::cout << "Volume '" << volume << "' deleted successfully from pool '" << pool << "'\n";
  return CommandStatus::Success();
}

CommandStatus runVolumeResize(const Invocation& invocation, Client& client) {
  const std::string& volume = invocation.Args()[1];
  // Used twice: parsed into whole gibibytes for the request, and echoed as typed in the success
  // message.
  const std::string& size_text = invocation.Args()[2];
  auto size = sizeInGiB(size_text);
  if (!size) return CommandStatus::Fatal(kInvalidSize, size.error());
  // Args()[0] is the pool. The volume name is given twice, once to pick the volume and once in the
  // record that carries the new size.
  if (auto resized = client.UpdateVolume(invocation.Args()[0], volume, {.Name = volume, .SizeGB = *size}); !resized) {
    return CommandStatus::Fatal("Failed to resize volume", resized.error());
  }
  std::cout << "Volume '" << volume << "' resized successfully to " << size_text << "\n";
  return CommandStatus::Success();
}

void addPoolCommands(Command& storage) {
  Command& pool = storage.AddGroup({"pool", "Manage storage pools", "Create, delete, and list storage pools."});
  AddOutputFlag(pool.AddClientCommand({"list", "List storage pools", kPoolListLong, AnyArgs(), {"ls"}},
                                      kStorageConnectFailure, runPoolList)
                    .AddTextFlag("format", "table", kFormatHelp));
}

void addVolumeCommands(Command& storage) {
  Command& volume =
      storage.AddGroup({"volume", "Manage storage volumes", "Create, delete, resize, and list storage volumes."});
  AddOutputFlag(volume
                    .AddClientCommand(
                        {"list [pool-name]", "List volumes in a storage pool", kVolumeListLong, ExactArgs(1), {"ls"}},
                        kStorageConnectFailure, runVolumeList)
                    .AddTextFlag("format", "table", kFormatHelp));
  volume
      .AddClientCommand(
          {"create [pool-name] [volume-name]", "Create a storage volume", kVolumeCreateLong, ExactArgs(2)},
          kStorageConnectFailure, runVolumeCreate)
      .AddTextFlag("size", "10G", "Size of the volume (e.g., 10G, 1024M)")
      .AddTextFlag("format", "qcow2", "Format of the volume (qcow2, raw)");
  volume.AddClientCommand(
      {"delete [pool-name] [volume-name]", "Delete a storage volume", kVolumeDeleteLong, ExactArgs(2)},
      kStorageConnectFailure, runVolumeDelete);
  volume.AddClientCommand(
      {"resize [pool-name] [volume-name] [new-size]", "Resize a storage volume", kVolumeResizeLong, ExactArgs(3)},
      kStorageConnectFailure, runVolumeResize);
}

}  // namespace

// The storage group is created first because both helpers hang their own groups on it.
void AddStorageCommands(Command& root) {
  Command& storage = root.AddGroup(
      {"storage", "Manage storage pools and volumes", "Create, delete, resize, and list storage pools and volumes."});
  addPoolCommands(storage);
  addVolumeCommands(storage);
}

}  // namespace tovik::cmd
