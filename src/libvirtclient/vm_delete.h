#pragma once

// The steps of Client::DeleteVM, with the wait, the managed directory and the
// warning stream as parameters so tests can set them.

#include <libvirt/libvirt.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tovik::libvirtclient {

struct DeleteSettings {
  std::function<void()> wait_for_shutdown;  // two seconds in the client
  std::filesystem::path managed_directory;  // kManagedPoolPath in the client
  std::ostream* warnings = nullptr;         // standard output in the client
};

core::Status deleteDomain(virConnectPtr connection, const std::string& uuid, bool delete_disks,
                          const DeleteSettings& settings);

// One disk of the domain XML as deletion reads it.
struct DiskSource {
  std::string device;  // "disk", "cdrom", ...
  std::string file;
  std::string pool;
  std::string volume;
  bool read_only = false;  // <readonly/>
  bool shareable = false;  // <shareable/>
};

// The disks in document order; nullopt when the text does not parse.
std::optional<std::vector<DiskSource>> readDiskSources(std::string_view xml);

// The absolute, clean path with its folder part resolved through symbolic
// links, when it lies inside the directory (also resolved); otherwise nullopt.
// Relative paths are taken from the working directory.
std::optional<std::filesystem::path> pathInsideDirectory(const std::string& file,
                                                         const std::filesystem::path& directory);

// Removes the disks of an undefined domain: files inside the managed
// directory, and volumes (by pool and volume name) whose path lies there.
// CD-ROMs only when they are the VM's own seed image "<name>-cloudinit.iso"
// of the managed directory (or managed pool); shareable disks and other
// read-only disks never.
void deleteDomainDisks(virConnectPtr connection, const std::string& domain_name, std::string_view xml,
                       const DeleteSettings& settings);

}  // namespace tovik::libvirtclient
