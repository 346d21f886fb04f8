/*
 * Checks the two text forms of a log timestamp, first from a hand-filled std::tm and then from a
 * real time point converted under three time zones. The zone tests change the process-wide TZ
 * variable, which the LocalZone fixture saves and puts back.
 */
#include "logger/timestamp.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace tovik::logger {
namespace {

// tm_year counts from 1900 and tm_mon from 0, so 2 is March. The offset is in seconds east of UTC
// and leaves the clock fields alone, so it can change just the suffix of the stamp.
std::tm brokenDown(long offset_seconds) {
  std::tm local{};
  local.tm_year = 2025 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 4;
  local.tm_hour = 5;
  local.tm_min = 6;
  local.tm_sec = 7;
  local.tm_gmtoff = offset_seconds;
  return local;
}

TEST(TimestampTest, RFC3339Offsets) {
  // Zero is written as "Z", not "+00:00". The sign covers hours and minutes together: -12600
  // seconds gives -03:30, although in C++ both the quotient -3 and the remainder -1800 are
  // negative.
  const struct {
    long offset;
    const char* expected;
  } cases[] = {
      {0, "2025-03-04T05:06:07Z"},
      {3600, "2025-03-04T05:06:07+01:00"},
      {-5 * 3600, "2025-03-04T05:06:07-05:00"},
      {5 * 3600 + 1800, "2025-03-04T05:06:07+05:30"},
      {-(3 * 3600 + 1800), "2025-03-04T05:06:07-03:30"},
  };
  for (const auto& test_case : cases) {
    EXPECT_EQ(FormatRFC3339(brokenDown(test_case.offset)), test_case.expected) << test_case.offset;
  }
}

TEST(TimestampTest, PlainStamp) { EXPECT_EQ(FormatPlainStamp(brokenDown(3600)), "2025/03/04 05:06:07"); }

class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    // The text is copied because a later setenv may invalidate the pointer that getenv returned.
    if (const char* zone = std::getenv("TZ")) saved_ = zone;
  }
  void TearDown() override {
    if (saved_.empty()) {
      ::unsetenv("TZ");
    } else {
      ::setenv("TZ", saved_.c_str(), 1);
    }
    ::tzset();
  }
  // localtime_r need not notice a changed TZ by itself, hence the tzset after setenv.
  static void useZone(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
  }

 private:
  std::string saved_;
};

TEST_F(LocalZone, LocalTimeCarriesTheZoneOffset) {
  const auto when = std::chrono::system_clock::from_time_t(1741064767);  // 2025-03-04T05:06:07Z
  useZone("UTC0");
  EXPECT_EQ(FormatRFC3339(LocalTime(when)), "2025-03-04T05:06:07Z");
  // POSIX zone strings count west as positive: "CET-1" is one hour ahead of UTC, turning 05:06
  // into 06:06, and "EST5" is five hours behind, giving 00:06. Neither names a summer time, so the
  // date does not matter.
  useZone("CET-1");
  EXPECT_EQ(FormatRFC3339(LocalTime(when)), "2025-03-04T06:06:07+01:00");
  useZone("EST5");
  EXPECT_EQ(FormatRFC3339(LocalTime(when)), "2025-03-04T00:06:07-05:00");
}

}  // namespace
}  // namespace tovik::logger
