/*
 * Converts the two ranges to and from their text, and to the seconds they span: 300 for "5m" and
 * 3600 for "1h".
 */
#include "server/metrics/points.h"

namespace tovik::server::metrics {

std::optional<Range> ParseRange(std::string_view text) {
  if (text == "1h") return Range::kOneHour;
  if (text == "5m") return Range::kFiveMinutes;
  return std::nullopt;
}

std::string_view RangeName(Range range) { return range == Range::kFiveMinutes ? "5m" : "1h"; }

std::int64_t RangeSeconds(Range range) { return range == Range::kFiveMinutes ? 5 * 60 : 60 * 60; }

}  // namespace tovik::server::metrics
