/*
 * Maps log levels to their printed names and back by scanning one table, so both directions stay
 * in step.
 */
#include "logger/level.h"

#include <array>
#include <utility>

namespace tovik::logger {
namespace {

constexpr std::array<std::pair<Level, std::string_view>, 5> kLevelNames{{
    {Level::kDebug, "DEBUG"},
    {Level::kInfo, "INFO"},
    {Level::kWarn, "WARN"},
    {Level::kError, "ERROR"},
    {Level::kFatal, "FATAL"},
}};

}  // namespace

std::string LevelName(Level level) {
  for (const auto& [value, name] : kLevelNames) {
    if (value == level) return std::string(name);
  }
  return "UNKNOWN";
}

Level LevelFromName(std::string_view name) {
  for (const auto& [value, level_name] : kLevelNames) {
    if (level_name == name) return value;
  }
  // Letter case counts: "warn" matches nothing and gives kInfo.
  return Level::kInfo;
}

}  // namespace tovik::logger
