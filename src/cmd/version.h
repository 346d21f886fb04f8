#pragma once

#include <string>

namespace tovik::cmd {

// What `tovik --version` prints: the version, the build commit and the
// libvirt library the process runs with, one line each.
std::string VersionText();

}  // namespace tovik::cmd
