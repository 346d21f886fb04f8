/*
 * Checks that a log line is local date and time followed by the message, and that the fatal
 * variant writes such a line and exits with 1. The fixture saves and restores TZ around each
 * formatting test, because the zone is shared by the whole process.
 */
#include "cmd/output/log_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <iostream>

namespace tovik::cmd::output {
namespace {

class LogLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Unset and empty are kept apart, so that TearDown can remove the variable again.
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
  }
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static void useZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// 2024-03-05 07:08:09 UTC.
const auto kWhen = std::chrono::system_clock::from_time_t(1709622489);

TEST_F(LogLineTest, DateAndTimeWithLeadingZerosThenMessage) {
  useZone("UTC0");
  EXPECT_EQ(FormatLogLine(kWhen, "Failed to connect: boom"), "2024/03/05 07:08:09 Failed to connect: boom");
}

TEST_F(LogLineTest, UsesLocalTime) {
  useZone("XYZ-5:30");  // five and a half hours east of UTC
  EXPECT_EQ(FormatLogLine(kWhen, "m"), "2024/03/05 12:38:09 m");
  // In POSIX zone strings plus means west, so 07:08:09 minus eight hours is 23:08:09.
  useZone("XYZ+8");  // the day before
  EXPECT_EQ(FormatLogLine(kWhen, "m"), "2024/03/04 23:08:09 m");
}

TEST(FatalTest, WritesTheLineAndExitsWithOne) {
  // Runs in a child process and matches standard error, so "partial" is not seen.
  EXPECT_EXIT(
      {
        std::cout << "partial";
        Fatal("Failed to list VMs: no");
      },
      ::testing::ExitedWithCode(1), "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Failed to list VMs: no\n$");
}

}  // namespace
}  // namespace tovik::cmd::output
