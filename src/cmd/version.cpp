#include "cmd/version.h"

#include "cmd/build_info.h"
#include "libvirtclient/library_version.h"

namespace tovik::cmd {

std::string VersionText() {
  return std::string("tovik ") + kBuildVersion + "\ncommit " + kBuildCommit + "\nlibvirt " +
         libvirtclient::LibraryVersion() + "\n";
}

}  // namespace tovik::cmd
