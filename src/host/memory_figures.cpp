/*
 * Works out total and used memory from the text of /proc/meminfo. The text is first split into a
 * map of figures in KiB, from which the total and the available amount are picked. Used memory is
 * their difference, and both results are converted to bytes at the very end.
 */
#include "host/memory_figures.h"

#include <charconv>
#include <fstream>
#include <map>
#include <sstream>

namespace tovik::host {

namespace {

constexpr std::uint64_t kBytesPerKiB = 1024;

// "Name:   1234 kB" lines as name -> KiB; lines that do not parse are skipped.
std::map<std::string, std::uint64_t, std::less<>> kibByName(std::string_view text) {
  std::map<std::string, std::uint64_t, std::less<>> figures;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The line is cut off before it is examined, so each skip below still moves the loop forward.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    std::size_t start = value.find_first_not_of(' ');
    if (start == std::string_view::npos) continue;
    value.remove_prefix(start);
    std::uint64_t kib = 0;
    // Parsing stops at the first non-digit, so "1234 kB" yields 1234 and the unit is not looked
    // at. A number too large for 64 bits counts as an error.
    auto [last, error] = std::from_chars(value.data(), value.data() + value.size(), kib);
    if (error != std::errc()) continue;
    // If a name occurs twice, the first figure stays.
    figures.emplace(std::string(line.substr(0, colon)), kib);
  }
  return figures;
}

}  // namespace

std::optional<MemoryFigures> ParseMemoryFigures(std::string_view meminfo) {
  auto figures = kibByName(meminfo);
  auto total = figures.find("MemTotal");
  if (total == figures.end()) return std::nullopt;
  std::uint64_t available = 0;
  if (auto found = figures.find("MemAvailable"); found != figures.end()) {
    available = found->second;
  } else {
    for (const char* name : {"MemFree", "Buffers", "Cached"}) {
      if (auto part = figures.find(name); part != figures.end()) available += part->second;
    }
  }
  const std::uint64_t total_kib = total->second;
  // The subtraction is unsigned and would wrap if available exceeded total. With total 8000 and
  // available 3000, used is 5000 KiB; with available 9000 it is 0.
  const std::uint64_t used_kib = available >= total_kib ? 0 : total_kib - available;
  return MemoryFigures{.total_bytes = total_kib * kBytesPerKiB, .used_bytes = used_kib * kBytesPerKiB};
}

core::Result<MemoryFigures> ReadMemoryFigures(const std::string& path) {
  std::ifstream file(path);
  if (!file) return core::Error("open " + path + ": no such file");
  std::ostringstream text;
  text << file.rdbuf();
  auto figures = ParseMemoryFigures(text.str());
  if (!figures) return core::Error("parse " + path + ": no MemTotal line");
  return *figures;
}

}  // namespace tovik::host
