#include "server/metrics/metrics_json.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

namespace tovik::server::metrics {

namespace {

using Json = nlohmann::ordered_json;

// Percentages to two decimals, rates to whole bytes per second.
double percent(double value) { return std::round(value * 100.0) / 100.0; }
// Halves round away from zero, so 1536.5 becomes 1537. The cast to unsigned needs a rate that is
// not negative, which PointBetween ensures by turning a falling counter into 0.
std::uint64_t wholeRate(double value) { return static_cast<std::uint64_t>(std::llround(value)); }

// Whole seconds as an integer, shorter intervals (tests) as a fraction.
Json intervalSeconds(std::chrono::milliseconds interval) {
  // 5000 ms gives the integer 5, while 250 ms gives 0.25 and 1500 ms gives 1.5.
  if (interval.count() % 1000 == 0) return interval.count() / 1000;
  return static_cast<double>(interval.count()) / 1000.0;
}

Json head(Range range, std::chrono::milliseconds interval) {
  Json body = Json::object();
  body["interval"] = intervalSeconds(interval);
  body["range"] = std::string(RangeName(range));
  return body;
}

// `read` picks the field of a point and may convert it. Starting from an explicit array makes an
// empty vector come out as [] and not as null.
template <typename Point, typename Read>
Json column(const std::vector<Point>& points, Read read) {
  Json values = Json::array();
  for (const Point& point : points) values.push_back(read(point));
  return values;
}

}  // namespace

Json HostSeriesJSON(const std::vector<HostPoint>& points, Range range, std::chrono::milliseconds interval) {
  Json body = head(range, interval);
  body["timestamps"] = column(points, [](const HostPoint& p) { return p.time; });
  body["cpuPercent"] = column(points, [](const HostPoint& p) { return percent(p.cpu_percent); });
  body["memoryUsedBytes"] = column(points, [](const HostPoint& p) { return p.memory_used_bytes; });
  body["memoryTotalBytes"] = column(points, [](const HostPoint& p) { return p.memory_total_bytes; });
  return body;
}

Json VMSeriesJSON(const std::vector<VMPoint>& points, Range range, std::chrono::milliseconds interval) {
  Json body = head(range, interval);
  body["timestamps"] = column(points, [](const VMPoint& p) { return p.time; });
  body["cpuPercent"] = column(points, [](const VMPoint& p) { return percent(p.cpu_percent); });
  body["memoryBytes"] = column(points, [](const VMPoint& p) { return p.memory_bytes; });
  body["diskReadBytesPerSecond"] =
      column(points, [](const VMPoint& p) { return wholeRate(p.disk_read_bytes_per_second); });
  body["diskWriteBytesPerSecond"] =
      column(points, [](const VMPoint& p) { return wholeRate(p.disk_write_bytes_per_second); });
  body["networkRxBytesPerSecond"] =
      column(points, [](const VMPoint& p) { return wholeRate(p.network_rx_bytes_per_second); });
  body["networkTxBytesPerSecond"] =
      column(points, [](const VMPoint& p) { return wholeRate(p.network_tx_bytes_per_second); });
  return body;
}

}  // namespace tovik::server::metrics
