#pragma once

// The bodies of the metric endpoints: columns of timestamps and values,
// every array the same length, oldest first.

#include <chrono>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core/json_codec.h"
#include "server/metrics/points.h"

namespace tovik::server::metrics {

struct HostSeriesReply {
  nlohmann::ordered_json Interval;  // seconds: whole ones as an integer, shorter intervals (tests) as a fraction
  std::string Range;
  std::vector<std::int64_t> Timestamps;
  std::vector<double> CPUPercent;
  std::vector<std::uint64_t> MemoryUsedBytes;
  std::vector<std::uint64_t> MemoryTotalBytes;
  std::string Host = "local";  // whose history it is
};

struct VMSeriesReply {
  nlohmann::ordered_json Interval;
  std::string Range;
  std::vector<std::int64_t> Timestamps;
  std::vector<double> CPUPercent;
  std::vector<std::uint64_t> MemoryBytes;
  std::vector<std::uint64_t> DiskReadBytesPerSecond;
  std::vector<std::uint64_t> DiskWriteBytesPerSecond;
  std::vector<std::uint64_t> NetworkRxBytesPerSecond;
  std::vector<std::uint64_t> NetworkTxBytesPerSecond;
  std::string Host = "local";  // whose history it is
};

constexpr auto JSONFields(core::JSONTag<HostSeriesReply>) {
  using T = HostSeriesReply;
  return std::tuple{core::Field("interval", &T::Interval),
                    core::Field("range", &T::Range),
                    core::Field("timestamps", &T::Timestamps),
                    core::Field("cpuPercent", &T::CPUPercent),
                    core::Field("memoryUsedBytes", &T::MemoryUsedBytes),
                    core::Field("memoryTotalBytes", &T::MemoryTotalBytes),
                    core::Field("host", &T::Host)};
}

constexpr auto JSONFields(core::JSONTag<VMSeriesReply>) {
  using T = VMSeriesReply;
  return std::tuple{core::Field("interval", &T::Interval),
                    core::Field("range", &T::Range),
                    core::Field("timestamps", &T::Timestamps),
                    core::Field("cpuPercent", &T::CPUPercent),
                    core::Field("memoryBytes", &T::MemoryBytes),
                    core::Field("diskReadBytesPerSecond", &T::DiskReadBytesPerSecond),
                    core::Field("diskWriteBytesPerSecond", &T::DiskWriteBytesPerSecond),
                    core::Field("networkRxBytesPerSecond", &T::NetworkRxBytesPerSecond),
                    core::Field("networkTxBytesPerSecond", &T::NetworkTxBytesPerSecond),
                    core::Field("host", &T::Host)};
}

HostSeriesReply HostSeriesOf(const std::vector<HostPoint>& points, Range range, std::chrono::milliseconds interval);
VMSeriesReply VMSeriesOf(const std::vector<VMPoint>& points, Range range, std::chrono::milliseconds interval);

// The same as JSON trees.
nlohmann::ordered_json HostSeriesJSON(const std::vector<HostPoint>& points, Range range,
                                      std::chrono::milliseconds interval);
nlohmann::ordered_json VMSeriesJSON(const std::vector<VMPoint>& points, Range range,
                                    std::chrono::milliseconds interval);

}  // namespace tovik::server::metrics
