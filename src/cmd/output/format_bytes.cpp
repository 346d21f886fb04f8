/*
 * Scales a byte count down by powers of 1024 and prints it with one decimal.
 */
#include "cmd/output/format_bytes.h"

#include <cstdio>

namespace tovik::cmd::output {

namespace {
constexpr std::int64_t kUnit = 1024;
constexpr const char* kUnitLetters = "KMGTPE";
}  // namespace

std::string FormatBytes(std::int64_t bytes) {
  if (bytes < kUnit) return std::to_string(bytes) + " B";
  std::int64_t quotient = bytes / kUnit;
  std::int64_t divisor = kUnit;
  int index = 0;
  // 1572864 gives quotient 1536, then 1, so index 1 picks M: "1.5 MB".
  while (quotient >= kUnit) {
    quotient /= kUnit;
    divisor *= kUnit;
    ++index;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %cB", static_cast<double>(bytes) / static_cast<double>(divisor),
                kUnitLetters[index]);
  return text;
}

}  // namespace tovik::cmd::output
