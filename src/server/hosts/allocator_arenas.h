#pragma once

// The number of glibc allocator arenas, bounded for the whole process.
//
// glibc gives a thread that allocates while every arena is taken a new arena,
// up to 8 per core, and an arena keeps the pages its threads have freed. A
// server with many hosts runs many threads (a connect, a sampler and a
// monitor per host, a thread per host for each fleet call, the listing's
// workers), so the default fills every arena with the high-water mark of
// some burst: at 100 hosts about a third of the heap was free pages spread
// over 120 arenas. A few arenas keep the reuse; allocation contention stays
// small because the threads mostly wait on their hypervisors.

#include <cstddef>

namespace tovik::server::hosts {

inline constexpr std::size_t kAllocatorArenas = 8;

// Sets the bound unless the environment names one (MALLOC_ARENA_MAX). glibc
// fixes the limit once the ninth arena is made: call it before the process
// starts many threads. Elsewhere than glibc it does nothing.
void BoundAllocatorArenas();

// Marks a piece of a burst that frees most of what it allocates (a host's
// first connect: the hypervisor's replies parsed, its pool ensured). When the
// last piece in flight ends, the allocator hands its free pages back to the
// system (malloc_trim), so the burst's high-water mark does not stay resident.
class HeapBurst {
 public:
  HeapBurst();
  ~HeapBurst();
  HeapBurst(const HeapBurst&) = delete;
  HeapBurst& operator=(const HeapBurst&) = delete;
};

}  // namespace tovik::server::hosts
