#include "libvirtclient/library_version.h"

#include <libvirt/libvirt.h>

namespace tovik::libvirtclient {

std::string LibraryVersion() {
  unsigned long version = 0;
  if (virGetVersion(&version, nullptr, nullptr) != 0) return "unknown";
  return std::to_string(version / 1000000) + "." + std::to_string(version / 1000 % 1000) + "." +
         std::to_string(version % 1000);
}

}  // namespace tovik::libvirtclient
