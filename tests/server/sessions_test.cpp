/*
 * Checks how session ids are created, how long they stay valid and how they leave the store.
 * FakeClock lets a test jump past the 24-hour limit without waiting. An expired entry goes in one
 * of two ways: by a removal that IsValid sets off, or by Sweep.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "server/sessions.h"

namespace tovik::server {
namespace {

using std::chrono::seconds;

class FakeClock {
 public:
  SessionClock Function() {
    // The function captures this, so the clock must outlive the store that calls it; the tests
    // declare it first.
    return [this] { return start_ + seconds(offset_.load()); };
  }
  void Advance(seconds by) { offset_ += by.count(); }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<long long> offset_{0};
};

TEST(SessionStore, CreatesSixtyFourHexIds) {
  auto store = std::make_shared<SessionStore>();
  auto a = store->Create();
  auto b = store->Create();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(store->IsValid(*a));
  EXPECT_FALSE(store->IsValid("unknown"));
  EXPECT_FALSE(store->IsValid(""));
}

TEST(SessionStore, ValidUntilTwentyFourHoursIncludedNotExtendedByUse) {
  FakeClock clock;
  auto store = std::make_shared<SessionStore>(clock.Function());
  auto id = store->Create();
  ASSERT_TRUE(id);
  // 86399 + 1 = 86400 seconds is exactly 24 hours and still valid; one more is not. Had the
  // earlier checks extended the session, the last one would pass.
  clock.Advance(seconds(86399));
  EXPECT_TRUE(store->IsValid(*id));
  clock.Advance(seconds(1));
  EXPECT_TRUE(store->IsValid(*id)) << "valid while now is not after the expiry";
  clock.Advance(seconds(1));
  EXPECT_FALSE(store->IsValid(*id));
}

TEST(SessionStore, AnExpiredSessionIsRemovedByItsOwnTask) {
  FakeClock clock;
  auto store = std::make_shared<SessionStore>(clock.Function());
  auto id = store->Create();
  auto other = store->Create();
  ASSERT_TRUE(id && other);
  clock.Advance(seconds(86401));
  EXPECT_TRUE(store->Contains(*id));
  EXPECT_FALSE(store->IsValid(*id));
  // The removal runs apart from IsValid, so without this wait the entry might still be found.
  store->WaitForRemovals();
  EXPECT_FALSE(store->Contains(*id));
  EXPECT_TRUE(store->Contains(*other)) << "only the presented session is removed";
}

TEST(SessionStore, SweepRemovesOnlyExpiredEntries) {
  FakeClock clock;
  auto store = std::make_shared<SessionStore>(clock.Function());
  auto old_id = store->Create();
  clock.Advance(seconds(3600));
  auto new_id = store->Create();
  ASSERT_TRUE(old_id && new_id);
  // The old session is now 86401 seconds old, the new one 82801.
  clock.Advance(seconds(86400 - 3600 + 1));
  store->Sweep();
  EXPECT_FALSE(store->Contains(*old_id));
  EXPECT_TRUE(store->Contains(*new_id));
  EXPECT_EQ(store->Size(), 1u);
}

TEST(SessionStore, AFailingIdSourceCreatesNothing) {
  auto store = std::make_shared<SessionStore>(
      SessionClock{}, [] { return core::Result<std::string>(core::Error("getrandom: no entropy")); });
  auto id = store->Create();
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message(), "getrandom: no entropy");
  EXPECT_EQ(store->Size(), 0u);
}

}  // namespace
}  // namespace tovik::server
