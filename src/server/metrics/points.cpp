#include "server/metrics/points.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovik::server::metrics {

namespace {

// The replies' rounding: percentages to two decimals, rates to whole bytes
// per second (metrics_json.cpp).
std::uint16_t storedHundredths(double percent) {
  return static_cast<std::uint16_t>(std::clamp(std::round(percent * 100.0), 0.0, 10'000.0));
}
std::uint64_t storedRate(double rate) { return static_cast<std::uint64_t>(std::llround(rate)); }

}  // namespace

StoredVMPoint StoredVMPoint::From(const VMPoint& point) {
  return StoredVMPoint{.time = static_cast<std::uint32_t>(
                           std::clamp<std::int64_t>(point.time, 0, std::numeric_limits<std::uint32_t>::max())),
                       .cpu_hundredths = storedHundredths(point.cpu_percent),
                       .memory_bytes = point.memory_bytes,
                       .disk_read_bytes_per_second = storedRate(point.disk_read_bytes_per_second),
                       .disk_write_bytes_per_second = storedRate(point.disk_write_bytes_per_second),
                       .network_rx_bytes_per_second = storedRate(point.network_rx_bytes_per_second),
                       .network_tx_bytes_per_second = storedRate(point.network_tx_bytes_per_second)};
}

VMPoint StoredVMPoint::Value() const {
  return VMPoint{.time = time,
                 .cpu_percent = static_cast<double>(cpu_hundredths) / 100.0,
                 .memory_bytes = memory_bytes,
                 .disk_read_bytes_per_second = static_cast<double>(disk_read_bytes_per_second),
                 .disk_write_bytes_per_second = static_cast<double>(disk_write_bytes_per_second),
                 .network_rx_bytes_per_second = static_cast<double>(network_rx_bytes_per_second),
                 .network_tx_bytes_per_second = static_cast<double>(network_tx_bytes_per_second)};
}

std::optional<Range> ParseRange(std::string_view text) {
  if (text == "1h") return Range::kOneHour;
  if (text == "5m") return Range::kFiveMinutes;
  return std::nullopt;
}

std::string_view RangeName(Range range) { return range == Range::kFiveMinutes ? "5m" : "1h"; }

std::int64_t RangeSeconds(Range range) { return range == Range::kFiveMinutes ? 5 * 60 : 60 * 60; }

}  // namespace tovik::server::metrics
