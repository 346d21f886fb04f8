#pragma once

// The bodies of the metric endpoints: columns of timestamps and values,
// every array the same length, oldest first.

#include <chrono>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "server/metrics/points.h"

namespace tovik::server::metrics {

// {"interval", "range", "timestamps", "cpuPercent", "memoryUsedBytes", "memoryTotalBytes"}
nlohmann::ordered_json HostSeriesJSON(const std::vector<HostPoint>& points, Range range,
                                      std::chrono::milliseconds interval);

// {"interval", "range", "timestamps", "cpuPercent", "memoryBytes", "diskReadBytesPerSecond",
//  "diskWriteBytesPerSecond", "networkRxBytesPerSecond", "networkTxBytesPerSecond"}
nlohmann::ordered_json VMSeriesJSON(const std::vector<VMPoint>& points, Range range,
                                    std::chrono::milliseconds interval);

}  // namespace tovik::server::metrics
