#include "server/metrics/metrics_json.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

namespace tovik::server::metrics {

namespace {

using Json = nlohmann::ordered_json;

// Percentages to two decimals, rates to whole bytes per second.
double percent(double value) { return std::round(value * 100.0) / 100.0; }
std::uint64_t wholeRate(double value) { return static_cast<std::uint64_t>(std::llround(value)); }

// Whole seconds as an integer, shorter intervals (tests) as a fraction.
Json intervalSeconds(std::chrono::milliseconds interval) {
  if (interval.count() % 1000 == 0) return interval.count() / 1000;
  return static_cast<double>(interval.count()) / 1000.0;
}

template <typename Point, typename Read>
auto column(const std::vector<Point>& points, Read read) {
  std::vector<decltype(read(points.front()))> values;
  values.reserve(points.size());
  for (const Point& point : points) values.push_back(read(point));
  return values;
}

}  // namespace

HostSeriesReply HostSeriesOf(const std::vector<HostPoint>& points, Range range, std::chrono::milliseconds interval) {
  return {.Interval = intervalSeconds(interval),
          .Range = std::string(RangeName(range)),
          .Timestamps = column(points, [](const HostPoint& p) { return p.time; }),
          .CPUPercent = column(points, [](const HostPoint& p) { return percent(p.cpu_percent); }),
          .MemoryUsedBytes = column(points, [](const HostPoint& p) { return p.memory_used_bytes; }),
          .MemoryTotalBytes = column(points, [](const HostPoint& p) { return p.memory_total_bytes; })};
}

VMSeriesReply VMSeriesOf(const std::vector<VMPoint>& points, Range range, std::chrono::milliseconds interval) {
  return {.Interval = intervalSeconds(interval),
          .Range = std::string(RangeName(range)),
          .Timestamps = column(points, [](const VMPoint& p) { return p.time; }),
          .CPUPercent = column(points, [](const VMPoint& p) { return percent(p.cpu_percent); }),
          .MemoryBytes = column(points, [](const VMPoint& p) { return p.memory_bytes; }),
          .DiskReadBytesPerSecond =
              column(points, [](const VMPoint& p) { return wholeRate(p.disk_read_bytes_per_second); }),
          .DiskWriteBytesPerSecond =
              column(points, [](const VMPoint& p) { return wholeRate(p.disk_write_bytes_per_second); }),
          .NetworkRxBytesPerSecond =
              column(points, [](const VMPoint& p) { return wholeRate(p.network_rx_bytes_per_second); }),
          .NetworkTxBytesPerSecond =
              column(points, [](const VMPoint& p) { return wholeRate(p.network_tx_bytes_per_second); })};
}

Json HostSeriesJSON(const std::vector<HostPoint>& points, Range range, std::chrono::milliseconds interval) {
  return core::ToJSONValue(HostSeriesOf(points, range, interval));
}

Json VMSeriesJSON(const std::vector<VMPoint>& points, Range range, std::chrono::milliseconds interval) {
  return core::ToJSONValue(VMSeriesOf(points, range, interval));
}

}  // namespace tovik::server::metrics
