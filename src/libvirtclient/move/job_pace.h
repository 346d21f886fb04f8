#pragma once

// When a running migration's job statistics may be asked for. Each query goes
// through QEMU's monitor; one that lands in the switch-over (guest paused,
// last dirty pages and disk writes sent) lengthens the guest's downtime. So
// the statistics are read at most once a second, and not at all once the
// remaining data should be sent within a few seconds: until the move ends,
// progress is then estimated from the last measured rate. When that estimate
// is plainly wrong (the migration runs well past its expected end), queries
// resume.

#include <cstdint>
#include <optional>

namespace tovik::libvirtclient::move {

struct JobSample {
  double seconds = 0;           // since the migration began
  std::uint64_t done = 0;       // bytes sent
  std::uint64_t remaining = 0;  // bytes still to send (memory not yet counted included)
};

class JobPace {
 public:
  static constexpr double kQuerySpacing = 1.0;    // seconds between queries
  static constexpr double kQuietBeforeEnd = 3.0;  // no query in the last this many seconds

  void Record(const JobSample& sample);
  // Whether the statistics may be read at `now`.
  [[nodiscard]] bool MayQuery(double now) const;
  // The bytes sent by `now`, extrapolated from the last sample (never past it
  // plus its remaining bytes).
  [[nodiscard]] std::uint64_t EstimatedDone(double now) const;
  // Bytes per second between the last two samples, unset before two.
  [[nodiscard]] std::optional<double> Rate() const { return rate_; }

 private:
  std::optional<JobSample> last_;
  std::optional<double> rate_;
};

}  // namespace tovik::libvirtclient::move
