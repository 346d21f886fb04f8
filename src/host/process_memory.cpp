#include "host/process_memory.h"

#include <malloc.h>
#include <sched.h>

namespace tovik::host {

// The allocator's arenas plus its mapped blocks are what the process obtained
// for its heap; the bytes of live allocations are the in-use part.
ProcessMemory ReadProcessMemory() {
  struct mallinfo2 info = mallinfo2();
  std::uint64_t obtained = info.arena + info.hblkhd;
  std::uint64_t in_use = info.uordblks + info.hblkhd;
  return {obtained / 1024, in_use / 1024};
}

std::int64_t UsableCPUs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

}  // namespace tovik::host
