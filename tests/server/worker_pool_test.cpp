// The HTTP layer's worker pool: every piece of work runs, never more at once
// than the bound, and work beyond it waits instead of being dropped.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "server/http/worker_pool.h"

namespace tovik::server::http {
namespace {

TEST(WorkerPoolTest, RunsEveryPieceWithAtMostTheBoundAtOnce) {
  constexpr int kPieces = 40;
  constexpr std::size_t kBound = 4;
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int most = 0;
  int done = 0;
  {
    WorkerPool pool(kBound, 1);
    for (int i = 0; i < kPieces; ++i) {
      pool.Submit([&] {
        {
          std::lock_guard lock(mutex);
          most = std::max(most, ++running);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard lock(mutex);
        --running;
        ++done;
        changed.notify_all();
      });
    }
    EXPECT_LE(pool.threads(), kBound);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return done == kPieces; })) << done;
  }
  EXPECT_EQ(most, static_cast<int>(kBound)) << "the pieces ran in parallel up to the bound, not beyond";
}

TEST(WorkerPoolTest, WorkThatThrowsDoesNotEndItsThread) {
  WorkerPool pool(1, 1);
  std::atomic<int> after{0};
  pool.Submit([] { throw std::runtime_error("handler failure"); });
  for (int i = 0; i < 3; ++i) pool.Submit([&] { ++after; });
  for (int wait = 0; wait < 1000 && after < 3; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(after.load(), 3);
  EXPECT_EQ(pool.threads(), 1u);
}

}  // namespace
}  // namespace tovik::server::http
