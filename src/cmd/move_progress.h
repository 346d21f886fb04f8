#pragma once

// The progress of a move on the terminal: one redrawn bar (bytes, rate,
// time left) when the output is a terminal, else a plain line per phase and
// at most one every few seconds.

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace tovik::cmd {

class MoveProgressView {
 public:
  MoveProgressView(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}
  void Show(const std::string& phase, std::uint64_t done, std::uint64_t total);
  // Ends the bar's line (a terminal only).
  void Finish();

 private:
  std::ostream& out_;
  bool terminal_;
  std::string last_phase_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_line_{};
  bool drawn_ = false;
};

// "12.3 MiB" (B, KiB, MiB, GiB, TiB).
std::string BytesText(std::uint64_t bytes);

}  // namespace tovik::cmd
