#include "libvirtclient/move/job_pace.h"

#include <algorithm>

namespace tovik::libvirtclient::move {

void JobPace::Record(const JobSample& sample) {
  if (last_ && sample.seconds > last_->seconds && sample.done >= last_->done) {
    const double rate = static_cast<double>(sample.done - last_->done) / (sample.seconds - last_->seconds);
    if (rate > 0) {
      rate_ = rate;
    } else {
      rate_.reset();
    }
  }
  last_ = sample;
}

bool JobPace::MayQuery(double now) const {
  if (!last_) return true;
  const double since = now - last_->seconds;
  if (since < kQuerySpacing) return false;
  if (!rate_) return true;
  const double left = static_cast<double>(last_->remaining) / *rate_;
  if (left >= kQuietBeforeEnd) return true;
  // Quiet until well past the expected end.
  return since > 2 * left + kQuietBeforeEnd;
}

std::uint64_t JobPace::EstimatedDone(double now) const {
  if (!last_) return 0;
  if (!rate_ || now <= last_->seconds) return last_->done;
  const double more = *rate_ * (now - last_->seconds);
  const auto capped = std::min(more, static_cast<double>(last_->remaining));
  return last_->done + static_cast<std::uint64_t>(capped);
}

}  // namespace tovik::libvirtclient::move
