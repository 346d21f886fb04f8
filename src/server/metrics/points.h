#pragma once

// The sampled points of the host and of one VM, and the ranges the
// endpoints answer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tovik::server::metrics {

// One hour at the sampling interval of 5 s.
inline constexpr std::size_t kHistoryLength = 720;

struct HostPoint {
  std::int64_t time = 0;  // unix seconds
  double cpu_percent = 0;
  std::uint64_t memory_used_bytes = 0;
  std::uint64_t memory_total_bytes = 0;
};

struct VMPoint {
  std::int64_t time = 0;  // unix seconds
  double cpu_percent = 0;
  std::uint64_t memory_bytes = 0;
  double disk_read_bytes_per_second = 0;
  double disk_write_bytes_per_second = 0;
  double network_rx_bytes_per_second = 0;
  double network_tx_bytes_per_second = 0;
};

enum class Range { kFiveMinutes, kOneHour };

// "5m" or "1h"; anything else nullopt.
std::optional<Range> ParseRange(std::string_view text);
std::string_view RangeName(Range range);
std::int64_t RangeSeconds(Range range);

}  // namespace tovik::server::metrics
