/*
 * Converts a clock reading to local time and prints it in the two stamp formats of the logger. The
 * RFC 3339 form also needs tm_gmtoff, which LocalTime fills in through localtime_r.
 */
#include "logger/timestamp.h"

#include <cstdio>
#include <cstdlib>

namespace tovik::logger {
namespace {

std::string formatOffset(long offset_seconds) {
  if (offset_seconds == 0) return "Z";
  const char sign = offset_seconds < 0 ? '-' : '+';
  // The sign is kept apart, so the division works on a positive number: -12600 seconds gives 210
  // minutes and "-03:30".
  const long minutes = std::labs(offset_seconds) / 60;
  char text[80];
  std::snprintf(text, sizeof text, "%c%02ld:%02ld", sign, minutes / 60 % 100, minutes % 60);
  return text;
}

}  // namespace

std::string FormatRFC3339(const std::tm& local) {
  char text[80];
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 2 print as 2025-03.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text + formatOffset(local.tm_gmtoff);
}

std::string FormatPlainStamp(const std::tm& local) {
  char text[80];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

std::tm LocalTime(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  // Fills the struct given here, whereas localtime shares one static buffer between threads.
  localtime_r(&seconds, &local);
  return local;
}

}  // namespace tovik::logger
