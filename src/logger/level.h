#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovik::logger {

// Severity of an entry; the logger drops entries below its threshold.
// Values outside the five names are allowed and print as "UNKNOWN".
enum class Level : std::int32_t {
  kDebug = 0,
  kInfo = 1,
  kWarn = 2,
  kError = 3,
  kFatal = 4,
};

// "DEBUG", "INFO", "WARN", "ERROR", "FATAL", or "UNKNOWN" for any other value.
std::string LevelName(Level level);

// The level with exactly this name; any other text gives kInfo.
Level LevelFromName(std::string_view name);

}  // namespace tovik::logger
