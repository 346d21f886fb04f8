/*
 * Pins the mapping between log levels and their names in both directions, including numbers and
 * spellings outside the known set.
 */
#include "logger/level.h"

#include <gtest/gtest.h>

namespace tovik::logger {
namespace {

TEST(LevelTest, NamesOfEveryValue) {
  // The cast lets numbers without an enumerator through: 5 and -1 lie just past either end and
  // must give "UNKNOWN".
  const struct {
    int value;
    const char* name;
  } cases[] = {{0, "DEBUG"}, {1, "INFO"}, {2, "WARN"}, {3, "ERROR"}, {4, "FATAL"}, {5, "UNKNOWN"}, {-1, "UNKNOWN"}};
  for (const auto& test_case : cases) {
    EXPECT_EQ(LevelName(static_cast<Level>(test_case.value)), test_case.name) << test_case.value;
  }
}

TEST(LevelTest, FromNameMatchesExactlyElseInfo) {
  // Matching neither folds case nor trims, so "debug" and " ERROR" both become INFO. An unknown
  // name yields a usable level, not an error.
  const struct {
    const char* name;
    Level level;
  } cases[] = {{"DEBUG", Level::kDebug}, {"INFO", Level::kInfo},    {"WARN", Level::kWarn},
               {"ERROR", Level::kError}, {"FATAL", Level::kFatal},  {"debug", Level::kInfo},
               {"", Level::kInfo},       {"WARNING", Level::kInfo}, {" ERROR", Level::kInfo}};
  for (const auto& test_case : cases) {
    EXPECT_EQ(LevelFromName(test_case.name), test_case.level) << test_case.name;
  }
}

}  // namespace
}  // namespace tovik::logger
