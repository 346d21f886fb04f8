#pragma once

// The host's CPU use from the kernel's cumulative CPU times (/proc/stat).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tovik::host {

inline constexpr const char* kProcStatPath = "/proc/stat";

// The all-CPU line's counters, in clock ticks: `total` is every state but the
// guest ones (the kernel already counts guest time inside user and nice),
// `busy` is total less idle and iowait.
struct CPUTimes {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
};

// The "cpu " line of a /proc/stat text (at least user, nice, system and idle);
// nullopt when there is none or it does not parse.
std::optional<CPUTimes> ParseCPUTimes(std::string_view proc_stat);

// Reads and parses the file (default /proc/stat).
core::Result<CPUTimes> ReadCPUTimes(const std::string& path = kProcStatPath);

// The share of time the CPUs were busy between two readings, 0-100 for all
// cores together; nullopt when no time passed or a counter went backwards.
std::optional<double> CPUPercentBetween(const CPUTimes& earlier, const CPUTimes& later);

}  // namespace tovik::host
