// The readers of libvirt's domain documents: the VM details (disks, NICs,
// OS), the serial console's PTY path, the disk list deletion works from (and
// its check that a disk file lies inside the managed directory), and the
// seed-image attachment's disk targets and insertion point.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/records.h"
#include "libvirtclient/cloudinit/cloud_init.h"
#include "libvirtclient/console_path.h"
#include "libvirtclient/vm_delete.h"
#include "libvirtclient/xml/vm_details_xml.h"

namespace {

using namespace tovik;
namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

const fs::path kManaged = "/var/lib/tovik/images";

// A path deletion may remove is absolute, clean and strictly below the directory.
void checkInside(const std::string& file) {
  auto inside = libvirtclient::pathInsideDirectory(file, kManaged);
  if (!inside) return;
  const fs::path& path = *inside;
  if (!path.is_absolute() || path.lexically_normal() != path) fail("deletion path not clean", file);
  for (const auto& part : path) {
    if (part == "..") fail("deletion path climbs", file);
  }
  fs::path relative = path.lexically_relative(fs::weakly_canonical(kManaged));
  if (relative.empty() || *relative.begin() == "..") fail("deletion path outside the directory", file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string xml(reinterpret_cast<const char*>(data), size);

  core::VM_Detailed details;
  libvirtclient::applyDomainXML(details, xml);

  auto pty = libvirtclient::extractPTYPathFromXML(xml);
  if (pty && pty->find('\0') != std::string::npos) fail("PTY path with a NUL byte", *pty);

  if (auto disks = libvirtclient::readDiskSources(xml)) {
    for (const auto& disk : *disks) {
      if (!disk.file.empty()) checkInside(disk.file);
    }
  }

  if (auto targets = libvirtclient::diskTargets(xml)) {
    auto device = libvirtclient::chooseSeedDevice(*targets);
    if (device) {
      std::string element = libvirtclient::seedDiskElement("/var/lib/tovik/images/vm-cloudinit.iso", *device);
      auto updated = libvirtclient::addDiskToXML(xml, element);
      if (updated && updated->find(element) == std::string::npos) fail("seed disk element missing", *updated);
    }
  }
  return 0;
}
