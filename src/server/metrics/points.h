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

// A VMPoint as a VM's history keeps it, 48 bytes instead of 56: what the
// replies show and no more (the percentage in hundredths, rates in whole
// bytes per second, as the replies round them), the time in 32 bits (unix
// seconds until 2106). Value() gives back a point whose reply is the same.
struct StoredVMPoint {
  std::uint32_t time = 0;
  std::uint16_t cpu_hundredths = 0;  // 0 to 10000: the percentage is clamped
  std::uint64_t memory_bytes = 0;
  std::uint64_t disk_read_bytes_per_second = 0;
  std::uint64_t disk_write_bytes_per_second = 0;
  std::uint64_t network_rx_bytes_per_second = 0;
  std::uint64_t network_tx_bytes_per_second = 0;

  static StoredVMPoint From(const VMPoint& point);
  VMPoint Value() const;
};

enum class Range { kFiveMinutes, kOneHour };

// "5m" or "1h"; anything else nullopt.
std::optional<Range> ParseRange(std::string_view text);
std::string_view RangeName(Range range);
std::int64_t RangeSeconds(Range range);

}  // namespace tovik::server::metrics
