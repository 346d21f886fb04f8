#include "activity/activity.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tovik::activity {
namespace {

std::int64_t fixedClock() { return 1'700'000'000; }

void addNumbered(Log& log, int count) {
  for (int i = 1; i <= count; ++i) log.Add("VM Started", "vm-" + std::to_string(i), "Success", "message");
}

TEST(ActivityLog, FreshLogIsEmpty) { EXPECT_TRUE(Log(50).Get().empty()); }

struct TrimCase {
  std::size_t max_size;
  int additions;
  std::size_t kept;
  std::string first_target;
  std::string last_target;
};

TEST(ActivityLog, KeepsTheNewestEventsOldestFirst) {
  const std::vector<TrimCase> cases = {
      {50, 1, 1, "vm-1", "vm-1"},    {50, 49, 49, "vm-1", "vm-49"},    {50, 50, 50, "vm-1", "vm-50"},
      {50, 51, 50, "vm-2", "vm-51"}, {50, 120, 50, "vm-71", "vm-120"}, {1, 3, 1, "vm-3", "vm-3"},
  };
  for (const TrimCase& c : cases) {
    Log log(c.max_size, fixedClock);
    addNumbered(log, c.additions);
    auto events = log.Get();
    ASSERT_EQ(events.size(), c.kept) << c.additions << " additions";
    EXPECT_EQ(events.front().Target, c.first_target) << c.additions << " additions";
    EXPECT_EQ(events.back().Target, c.last_target) << c.additions << " additions";
    for (std::size_t i = 1; i < events.size(); ++i) {
      EXPECT_EQ(events[i].Target, "vm-" + std::to_string(c.additions - static_cast<int>(c.kept) + 1 + i));
    }
  }
}

TEST(ActivityLog, EventCarriesTheCallersTextsAndTheClockStamp) {
  Log log(50, fixedClock);
  log.Add("Disk Attached", "web", "Success", "Disk /a.qcow2 attached as vdb");
  auto events = log.Get();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Action, "Disk Attached");
  EXPECT_EQ(events[0].Target, "web");
  EXPECT_EQ(events[0].Status, "Success");
  EXPECT_EQ(events[0].Message, "Disk /a.qcow2 attached as vdb");
  EXPECT_EQ(events[0].Timestamp, 1'700'000'000);
}

TEST(ActivityLog, SameSecondEventsShareTheStampButNotTheID) {
  Log log(50, fixedClock);
  log.Add("VM Paused", "a", "Success", "Virtual machine paused");
  log.Add("VM Resumed", "a", "Success", "Virtual machine resumed");
  auto events = log.Get();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Timestamp, events[1].Timestamp);
  EXPECT_NE(events[0].ID, events[1].ID);
  EXPECT_EQ(events[0].Action, "VM Paused");
  EXPECT_EQ(events[1].Action, "VM Resumed");
}

TEST(ActivityLog, IDsAreSixteenLowerCaseHexDigitsAndDistinct) {
  Log log(500, fixedClock);
  addNumbered(log, 500);
  std::set<std::string> seen;
  for (const auto& event : log.Get()) {
    ASSERT_EQ(event.ID.size(), 16u) << event.ID;
    EXPECT_EQ(event.ID.find_first_not_of("0123456789abcdef"), std::string::npos) << event.ID;
    seen.insert(event.ID);
  }
  EXPECT_EQ(seen.size(), 500u);
}

TEST(ActivityLog, ReturnedListIsACopy) {
  Log log(2, fixedClock);
  addNumbered(log, 2);
  auto before = log.Get();
  addNumbered(log, 3);
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[0].Target, "vm-1");
  EXPECT_EQ(before[1].Target, "vm-2");
}

TEST(ActivityLog, DefaultClockIsTheSystemTimeInSeconds) {
  std::int64_t before = SystemSeconds();
  Log log(50);
  log.Add("VM Started", "a", "Success", "m");
  std::int64_t after = SystemSeconds();
  std::int64_t stamp = log.Get().at(0).Timestamp;
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
}

// Readers running beside writers only ever see whole events and never more
// than the limit (run under ThreadSanitizer for the locking itself).
TEST(ActivityLog, ConcurrentAddsAndReadsSeeWholeEvents) {
  Log log(50, fixedClock);
  std::atomic<bool> torn{false};
  {
    std::vector<std::jthread> threads;
    for (int writer = 0; writer < 4; ++writer) threads.emplace_back([&log] { addNumbered(log, 200); });
    for (int reader = 0; reader < 4; ++reader) {
      threads.emplace_back([&log, &torn] {
        for (int i = 0; i < 200; ++i) {
          for (const auto& event : log.Get()) {
            if (event.ID.size() != 16 || event.Message != "message") torn = true;
          }
          if (log.Get().size() > 50) torn = true;
        }
      });
    }
  }
  EXPECT_FALSE(torn);
  EXPECT_EQ(log.Get().size(), 50u);
}

}  // namespace
}  // namespace tovik::activity
