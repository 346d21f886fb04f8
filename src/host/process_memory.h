#pragma once

// Memory figures of this process from its allocator.

#include <cstdint>

namespace tovik::host {

// What the process has obtained from the operating system for its heap and
// what its live allocations use, in KiB.
struct ProcessMemory {
  std::uint64_t obtained_kb = 0;
  std::uint64_t in_use_kb = 0;
};

ProcessMemory ReadProcessMemory();

// The CPUs this process may run on (at least 1).
std::int64_t UsableCPUs();

}  // namespace tovik::host
