/*
 * Turns the kernel's running CPU counters into a usage percentage. ReadCPUTimes loads the text and
 * ParseCPUTimes reduces it to busy and total ticks; one reading says nothing about current load,
 * so a caller takes two, some time apart, and passes them in order to CPUPercentBetween.
 */
#include "host/cpu_times.h"

#include <array>
#include <charconv>
#include <fstream>
#include <sstream>

namespace tovik::host {

namespace {

// user nice system idle iowait irq softirq steal guest guest_nice
constexpr std::size_t kFields = 10;
constexpr std::size_t kRequiredFields = 4;
constexpr std::size_t kIdle = 3;
constexpr std::size_t kIOWait = 4;
constexpr std::size_t kFirstGuestField = 8;

// The space in "cpu " keeps out per-core lines such as "cpu0".
std::string_view firstLine(std::string_view text) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.starts_with("cpu ")) return line;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace

std::optional<CPUTimes> ParseCPUTimes(std::string_view proc_stat) {
  std::string_view line = firstLine(proc_stat);
  if (line.empty()) return std::nullopt;
  line.remove_prefix(4);
  std::array<std::uint64_t, kFields> fields{};
  std::size_t read = 0;
  while (read < kFields) {
    std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), fields[read]);
    // A number must end at a space or the line's end, so "12x" rejects the whole line instead of
    // counting as 12.
    if (error != std::errc() || (end != line.data() + line.size() && *end != ' ')) return std::nullopt;
    line.remove_prefix(static_cast<std::size_t>(end - line.data()));
    ++read;
  }
  if (read < kRequiredFields) return std::nullopt;
  CPUTimes times;
  for (std::size_t i = 0; i < kFirstGuestField; ++i) times.total += fields[i];
  // For "cpu 100 5 20 800 10 0 3 2 50 0" the total is 940 and busy is 940 - 800 - 10 = 130. Fields
  // an input line lacks stay 0.
  times.busy = times.total - fields[kIdle] - fields[kIOWait];
  return times;
}

core::Result<CPUTimes> ReadCPUTimes(const std::string& path) {
  std::ifstream file(path);
  if (!file) return core::Error("open " + path + ": no such file");
  std::ostringstream text;
  text << file.rdbuf();
  auto times = ParseCPUTimes(text.str());
  if (!times) return core::Error("parse " + path + ": no cpu line");
  return *times;
}

std::optional<double> CPUPercentBetween(const CPUTimes& earlier, const CPUTimes& later) {
  // Checked before subtracting, since unsigned differences would wrap to huge values and an equal
  // total would divide by zero.
  if (later.total <= earlier.total || later.busy < earlier.busy) return std::nullopt;
  const auto total = static_cast<double>(later.total - earlier.total);
  const auto busy = static_cast<double>(later.busy - earlier.busy);
  // Busy can outgrow total when idle or iowait drops between readings, hence the cap. Normally 50
  // busy ticks out of 200 give 25.0.
  return busy >= total ? 100.0 : busy / total * 100.0;
}

}  // namespace tovik::host
