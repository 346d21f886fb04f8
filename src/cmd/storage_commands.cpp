#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "cmd/commands.h"
#include "cmd/connect.h"
#include "cmd/output/log_line.h"
#include "cmd/output/storage_tables.h"
#include "cmd/size_text.h"
#include "core/records_json.h"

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

constexpr const char* kConnectFailure = "Failed to connect to libvirt";

// The list commands write JSON only for exactly "json"; anything else is a table.
bool wantsJSON(const Invocation& invocation) { return invocation.Text("format") == "json"; }

template <typename Record>
void printJSON(const std::vector<Record>& records) {
  std::cout << core::EncodeJSON(records, 2) << '\n';
}

// The size text in whole gibibytes (the fraction cut off); a text that does
// not parse ends the command.
std::uint64_t sizeInGiBOrFatal(const std::string& size_text) {
  auto gibibytes = parseSizeToGB(size_text);
  if (!gibibytes) output::Fatal("Invalid size format: " + gibibytes.error().message());
  return static_cast<std::uint64_t>(*gibibytes);
}

void runPoolList(const Invocation& invocation) {
  auto client = ConnectOrFatal(kConnectFailure);
  auto pools = client->GetStoragePools();
  if (!pools) output::Fatal("Failed to get storage pools: " + pools.error().message());
  if (wantsJSON(invocation)) {
    printJSON(*pools);
  } else {
    std::cout << output::FormatPoolsTable(*pools);
  }
  CloseClient(*client);
}

void runVolumeList(const Invocation& invocation) {
  auto client = ConnectOrFatal(kConnectFailure);
  auto volumes = client->GetVolumes(invocation.Args()[0]);
  if (!volumes) output::Fatal("Failed to get volumes: " + volumes.error().message());
  if (wantsJSON(invocation)) {
    printJSON(*volumes);
  } else {
    std::cout << output::FormatVolumesTable(*volumes);
  }
  CloseClient(*client);
}

void runVolumeCreate(const Invocation& invocation) {
  const std::string& pool = invocation.Args()[0];
  const std::string& volume = invocation.Args()[1];
  auto client = ConnectOrFatal(kConnectFailure);
  core::VolumeConfig config{.Name = volume, .SizeGB = sizeInGiBOrFatal(invocation.Text("size"))};
  if (auto created = client->CreateVolume(pool, config); !created) {
    output::Fatal("Failed to create volume: " + created.error().message());
  }
  std::cout << "Volume '" << volume << "' created successfully in pool '" << pool << "'\n";
  CloseClient(*client);
}

void runVolumeDelete(const Invocation& invocation) {
  const std::string& pool = invocation.Args()[0];
  const std::string& volume = invocation.Args()[1];
  auto client = ConnectOrFatal(kConnectFailure);
  if (auto deleted = client->DeleteVolume(pool, volume); !deleted) {
    output::Fatal("Failed to delete volume: " + deleted.error().message());
  }
  std::cout << "Volume '" << volume << "' deleted successfully from pool '" << pool << "'\n";
  CloseClient(*client);
}

void runVolumeResize(const Invocation& invocation) {
  const std::string& volume = invocation.Args()[1];
  const std::string& size_text = invocation.Args()[2];
  auto client = ConnectOrFatal(kConnectFailure);
  core::VolumeConfig config{.Name = volume, .SizeGB = sizeInGiBOrFatal(size_text)};
  if (auto resized = client->UpdateVolume(invocation.Args()[0], volume, config); !resized) {
    output::Fatal("Failed to resize volume: " + resized.error().message());
  }
  std::cout << "Volume '" << volume << "' resized successfully to " << size_text << "\n";
  CloseClient(*client);
}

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
