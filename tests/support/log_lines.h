#pragma once

// Counting the log lines of one level in captured output.

#include <cstddef>
#include <string>
#include <string_view>

namespace tovik::testsupport {

// How many JSON log lines of `level` ("ERROR", "WARN", ...) the text holds.
inline std::size_t CountLogLines(const std::string& printed, std::string_view level) {
  const std::string marker = "\"level\":\"" + std::string(level) + "\"";
  std::size_t count = 0;
  for (std::size_t at = printed.find(marker); at != std::string::npos; at = printed.find(marker, at + 1)) ++count;
  return count;
}

}  // namespace tovik::testsupport
