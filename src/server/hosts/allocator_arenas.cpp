#include "server/hosts/allocator_arenas.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tovik::server::hosts {

void BoundAllocatorArenas() {
#if defined(__GLIBC__)
  static std::once_flag once;
  std::call_once(once, [] {
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr) (void)mallopt(M_ARENA_MAX, static_cast<int>(kAllocatorArenas));
  });
#endif
}

namespace {

std::atomic<int> bursts_in_flight{0};

}  // namespace

HeapBurst::HeapBurst() { bursts_in_flight.fetch_add(1); }

HeapBurst::~HeapBurst() {
  if (bursts_in_flight.fetch_sub(1) != 1) return;
#if defined(__GLIBC__)
  (void)malloc_trim(0);
#endif
}

}  // namespace tovik::server::hosts
