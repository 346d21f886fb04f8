#pragma once

// The server's request figures by route pattern: a counter per status and a
// histogram of durations. Patterns come from the route table (plus a few
// fallbacks), statuses are three-digit codes: both bounded. Thread-safe:
// each thread records into one of a few shards (so the I/O threads do not
// wait for each other's lock on every request); the text sums them.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace tovik::server::prometheus {

// Upper bounds of the duration buckets, seconds; the last bucket is +Inf.
inline constexpr std::array<double, 12> kDurationBuckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                            0.1,   0.25,   0.5,   1,    2.5,   10};

// The label of a request no route matched.
inline constexpr std::string_view kUnmatchedRoute = "unmatched";

class RequestStats {
 public:
  void Record(std::string_view route_pattern, int status, std::chrono::nanoseconds elapsed);

  // tovik_http_requests_total and tovik_http_request_duration_seconds.
  void AppendText(std::string& out) const;

 private:
  struct RouteFigures {
    std::map<int, std::uint64_t> by_status;
    std::array<std::uint64_t, kDurationBuckets.size()> buckets{};  // not cumulative
    std::uint64_t count = 0;
    double seconds = 0;
  };

  using Figures = std::map<std::string, RouteFigures, std::less<>>;
  struct alignas(64) Shard {
    mutable std::mutex mutex;  // guards routes
    Figures routes;
  };
  static constexpr std::size_t kShards = 16;

  std::array<Shard, kShards> shards_;
};

}  // namespace tovik::server::prometheus
