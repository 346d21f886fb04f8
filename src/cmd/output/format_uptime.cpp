#include <string>

#include "cmd/output/format_uptime.h"

namespace tovik::cmd::output {

namespace {
constexpr std::uint64_t kSecondsPerDay = 86400;
constexpr std::uint64_t kSecondsPerHour = 3600;
constexpr std::uint64_t kSecondsPerMinute = 60;
}  // namespace

std::string FormatUptime(std::uint64_t seconds) {
  std::string text;
  auto add = [&text](std::uint64_t amount, char unit) {
    if (amount == 0) return;
    if (!text.empty()) text += ' ';
    text += std::to_string(amount) + unit;
  };
  add(seconds / kSecondsPerDay, 'd');
  add(seconds % kSecondsPerDay / kSecondsPerHour, 'h');
  add(seconds % kSecondsPerHour / kSecondsPerMinute, 'm');
  add(seconds % kSecondsPerMinute, 's');
  return text.empty() ? "0s" : text;
}

}  // namespace tovik::cmd::output
