#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/output/format_uptime.h"

namespace tovik::cmd::output {
namespace {

TEST(FormatUptime, WritesOnlyTheNonZeroParts) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0s"},
      {1, "1s"},
      {59, "59s"},
      {60, "1m"},
      {61, "1m 1s"},
      {3600, "1h"},
      {3601, "1h 1s"},
      {3660, "1h 1m"},
      {86400, "1d"},
      {86460, "1d 1m"},
      {90061, "1d 1h 1m 1s"},
      {172799, "1d 23h 59m 59s"},
      {864000, "10d"},
      {31536000, "365d"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(FormatUptime(seconds), text) << seconds;
}

}  // namespace
}  // namespace tovik::cmd::output
