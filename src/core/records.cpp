/*
 * Turns numeric libvirt states into fixed names by array index. Each lookup is preceded by a range
 * check, so a negative or unlisted number never reaches the array.
 */
#include "core/records.h"

#include <array>

namespace tovik::core {

// Position is the state number: 5 gives "Shutoff". Inserting a name would shift all those after
// it.
const char* DomainStateName(int state) {
  static constexpr std::array<const char*, 8> kNames = {"NoState",  "Running", "Blocked", "Paused",
                                                        "Shutdown", "Shutoff", "Crashed", "Suspended"};
  if (state < 0 || state >= static_cast<int>(kNames.size())) return "Unknown";
  return kNames[static_cast<std::size_t>(state)];
}

const char* PoolStateName(int state) {
  static constexpr std::array<const char*, 5> kNames = {"Inactive", "Building", "Active", "Degraded", "Inaccessible"};
  if (state < 0 || state >= static_cast<int>(kNames.size())) return "Unknown";
  return kNames[static_cast<std::size_t>(state)];
}

}  // namespace tovik::core
