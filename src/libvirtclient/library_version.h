#pragma once

#include <string>

namespace tovik::libvirtclient {

// The version of the libvirt library the process runs with ("9.0.0"), or
// "unknown" when libvirt cannot tell.
std::string LibraryVersion();

}  // namespace tovik::libvirtclient
