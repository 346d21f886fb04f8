/*
 * Tests a proposed VM name for emptiness, then length, then character set, and stops at the first
 * rule broken.
 */
#include "server/snapshots/vm_name_check.h"

#include <algorithm>

namespace tovik::server {

namespace {

constexpr std::size_t kMaxNameBytes = 64;

bool nameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::optional<std::string> checkNewVMName(const std::string& name) {
  if (name.empty()) return "VM name is required";
  // Counts bytes, so 40 two-byte letters (80 bytes) fail here before their characters are looked
  // at.
  if (name.size() > kMaxNameBytes) return "VM name must be 64 characters or less";
  if (!std::all_of(name.begin(), name.end(), nameCharacter)) {
    return "VM name can only contain letters, numbers, hyphens, and underscores";
  }
  return std::nullopt;
}

}  // namespace tovik::server
