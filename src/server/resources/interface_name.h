#pragma once

#include <string_view>

namespace tovik::server {

// Linux's rules for a network interface name: 1 to 15 bytes, not "." or "..",
// no '/', ':', NUL or white space.
bool IsValidInterfaceName(std::string_view name);

}  // namespace tovik::server
