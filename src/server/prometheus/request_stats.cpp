#include "server/prometheus/request_stats.h"

#include <algorithm>
#include <atomic>

#include "server/prometheus/prometheus_text.h"

namespace tovik::server::prometheus {

void RequestStats::Record(std::string_view route_pattern, int status, std::chrono::nanoseconds elapsed) {
  if (route_pattern.empty()) route_pattern = kUnmatchedRoute;
  if (status < 100 || status > 999) status = 0;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const auto bucket = static_cast<std::size_t>(
      std::lower_bound(kDurationBuckets.begin(), kDurationBuckets.end(), seconds) - kDurationBuckets.begin());
  static std::atomic<std::size_t> next_shard{0};
  thread_local const std::size_t shard_index = next_shard.fetch_add(1, std::memory_order_relaxed) % kShards;
  Shard& shard = shards_[shard_index];
  std::lock_guard lock(shard.mutex);
  auto found = shard.routes.find(route_pattern);
  if (found == shard.routes.end()) found = shard.routes.emplace(std::string(route_pattern), RouteFigures{}).first;
  RouteFigures& figures = found->second;
  ++figures.by_status[status];
  if (bucket < figures.buckets.size()) ++figures.buckets[bucket];
  ++figures.count;
  figures.seconds += seconds;
}

void RequestStats::AppendText(std::string& out) const {
  Figures routes;
  for (const Shard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    for (const auto& [route, figures] : shard.routes) {
      RouteFigures& sum = routes[route];
      for (const auto& [status, count] : figures.by_status) sum.by_status[status] += count;
      for (std::size_t i = 0; i < sum.buckets.size(); ++i) sum.buckets[i] += figures.buckets[i];
      sum.count += figures.count;
      sum.seconds += figures.seconds;
    }
  }
  AppendFamily(out, "tovik_http_requests_total", "counter", "HTTP requests answered, by route pattern and status.");
  for (const auto& [route, figures] : routes) {
    for (const auto& [status, count] : figures.by_status) {
      const std::string code = std::to_string(status);
      AppendSample(out, "tovik_http_requests_total", {{"route", route}, {"status", code}}, count);
    }
  }
  AppendFamily(out, "tovik_http_request_duration_seconds", "histogram",
               "Time from routing to the handler's return, by route pattern.");
  for (const auto& [route, figures] : routes) {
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
