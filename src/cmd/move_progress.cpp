#include "cmd/move_progress.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace tovik::cmd {

namespace {

constexpr int kBarWidth = 30;
constexpr auto kPlainSpacing = std::chrono::seconds(5);

std::string durationText(double seconds) {
  if (seconds < 0 || seconds > 359999) return "--:--";
  const long whole = std::lround(seconds);
  std::array<char, 48> text{};
  std::snprintf(text.data(), text.size(), "%02ld:%02ld", whole / 60, whole % 60);
  return text.data();
}

}  // namespace

std::string BytesText(std::uint64_t bytes) {
  static constexpr std::array<const char*, 5> kUnits{"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < kUnits.size()) {
    value /= 1024;
    ++unit;
  }
  std::array<char, 32> text{};
  if (unit == 0) {
    std::snprintf(text.data(), text.size(), "%llu B", static_cast<unsigned long long>(bytes));
  } else {
    std::snprintf(text.data(), text.size(), "%.1f %s", value, kUnits[unit]);
  }
  return text.data();
}

void MoveProgressView::Show(const std::string& phase, std::uint64_t done, std::uint64_t total) {
  const auto now = std::chrono::steady_clock::now();
  const double elapsed = std::chrono::duration<double>(now - started_).count();
  const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
  const double left = rate > 0 && total >= done ? static_cast<double>(total - done) / rate : -1;
  const std::string amounts = BytesText(done) + " / " + BytesText(total);
  const std::string speed = BytesText(static_cast<std::uint64_t>(rate)) + "/s";
  if (terminal_) {
    const int filled =
        total > 0 ? static_cast<int>(kBarWidth * (done > total ? 1.0 : double(done) / double(total))) : 0;
    out_ << "\r\x1b[2K" << phase << " [" << std::string(static_cast<std::size_t>(filled), '#')
         << std::string(static_cast<std::size_t>(kBarWidth - filled), '-') << "] " << amounts << "  " << speed << "  "
         << durationText(left) << " left" << std::flush;
    drawn_ = true;
    return;
  }
  if (phase == last_phase_ && now - last_line_ < kPlainSpacing) return;
  last_phase_ = phase;
  last_line_ = now;
  out_ << phase << ": " << amounts << " (" << speed << ")\n" << std::flush;
}

void MoveProgressView::Finish() {
  if (terminal_ && drawn_) out_ << "\n" << std::flush;
  drawn_ = false;
}

}  // namespace tovik::cmd
