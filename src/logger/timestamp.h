#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace tovik::logger {

// RFC 3339 with whole seconds and the zone offset of the broken-down local time
// (its tm_gmtoff): "2025-03-04T05:06:07+01:00", or "...Z" for offset zero.
std::string FormatRFC3339(const std::tm& local);

// The plain logger's stamp: "2025/03/04 05:06:07".
std::string FormatPlainStamp(const std::tm& local);

// The local broken-down time of a point in time (zone from TZ / the system).
std::tm LocalTime(std::chrono::system_clock::time_point when);

}  // namespace tovik::logger
