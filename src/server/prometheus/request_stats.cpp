#include "server/prometheus/request_stats.h"

#include <algorithm>

#include "server/prometheus/prometheus_text.h"

namespace tovik::server::prometheus {

void RequestStats::Record(std::string_view route_pattern, int status, std::chrono::nanoseconds elapsed) {
  if (route_pattern.empty()) route_pattern = kUnmatchedRoute;
  if (status < 100 || status > 999) status = 0;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const auto bucket = static_cast<std::size_t>(
      std::lower_bound(kDurationBuckets.begin(), kDurationBuckets.end(), seconds) - kDurationBuckets.begin());
  std::lock_guard lock(mutex_);
  auto found = routes_.find(route_pattern);
  if (found == routes_.end()) found = routes_.emplace(std::string(route_pattern), RouteFigures{}).first;
  RouteFigures& figures = found->second;
  ++figures.by_status[status];
  if (bucket < figures.buckets.size()) ++figures.buckets[bucket];
  ++figures.count;
  figures.seconds += seconds;
}

void RequestStats::AppendText(std::string& out) const {
  std::lock_guard lock(mutex_);
  AppendFamily(out, "tovik_http_requests_total", "counter", "HTTP requests answered, by route pattern and status.");
  for (const auto& [route, figures] : routes_) {
    for (const auto& [status, count] : figures.by_status) {
      const std::string code = std::to_string(status);
      AppendSample(out, "tovik_http_requests_total", {{"route", route}, {"status", code}}, count);
    }
  }
  AppendFamily(out, "tovik_http_request_duration_seconds", "histogram",
               "Time from routing to the handler's return, by route pattern.");
  for (const auto& [route, figures] : routes_) {
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < kDurationBuckets.size(); ++i) {
      cumulative += figures.buckets[i];
      const std::string bound = FormatValue(kDurationBuckets[i]);
      AppendSample(out, "tovik_http_request_duration_seconds_bucket", {{"route", route}, {"le", bound}}, cumulative);
    }
    AppendSample(out, "tovik_http_request_duration_seconds_bucket", {{"route", route}, {"le", "+Inf"}}, figures.count);
    AppendSample(out, "tovik_http_request_duration_seconds_sum", {{"route", route}}, figures.seconds);
    AppendSample(out, "tovik_http_request_duration_seconds_count", {{"route", route}}, figures.count);
  }
}

}  // namespace tovik::server::prometheus
