#pragma once

// The pieces of Client::CreateVMFromTemplate that do not call libvirt: which
// disk of the template is copied, the new VM's definition and the copy's
// qemu-img arguments.

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace tovik::libvirtclient {

// The template's first disk (device "disk") as its definition names it.
struct TemplateDisk {
  std::string type;         // "file", "volume", "block", ...
  std::string driver_type;  // "qcow2", "raw", ...
  std::string file;         // type "file"
  std::string pool;         // type "volume"
  std::string volume;
  std::string target;  // "vda"
};

// nullopt when the definition does not parse or has no disk.
std::optional<TemplateDisk> templateFirstDisk(const std::string& domain_xml);

// The template's definition made into the new VM's: the new name, no UUID, no
// MAC addresses, the first disk a qcow2 file at `disk_path` (no backing
// store), and the template's own seed image "<template>-cloudinit.iso" gone.
core::Result<std::string> definitionFromTemplate(const std::string& template_xml, const std::string& name,
                                                 const std::string& disk_path);

// qemu-img convert of the disk's state at the internal snapshot into a new
// qcow2 file; `shared` reads an image that a running VM holds open.
std::vector<std::string> snapshotCopyArguments(const std::string& snapshot_name, const std::string& source,
                                               const std::string& target, bool shared);

}  // namespace tovik::libvirtclient
