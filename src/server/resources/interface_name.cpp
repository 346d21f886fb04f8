/*
 * Checks the length and the two reserved dot names first and the bytes last, so a 15-byte name can
 * pass while a 16-byte one is refused before its bytes are looked at.
 */
#include "server/resources/interface_name.h"

#include <algorithm>

namespace tovik::server {

namespace {

constexpr std::size_t kMaxInterfaceName = 15;  // IFNAMSIZ less the terminating NUL

bool isForbiddenByte(char c) {
  return c == '/' || c == ':' || c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

bool IsValidInterfaceName(std::string_view name) {
  if (name.empty() || name.size() > kMaxInterfaceName || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), isForbiddenByte);
}

}  // namespace tovik::server
