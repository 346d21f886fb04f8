#include "load/route_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tovik::load {

void RouteStats::Unexpected(const std::string& what) {
  if (problems() == 0) first_problem = what;
  ++unexpected;
}

void RouteStats::Failed(const std::string& what) {
  if (problems() == 0) first_problem = what;
  ++failed;
}

void RouteStats::Merge(const RouteStats& other) {
  if (problems() == 0 && other.problems() > 0) first_problem = other.first_problem;
  milliseconds.insert(milliseconds.end(), other.milliseconds.begin(), other.milliseconds.end());
  unexpected += other.unexpected;
  failed += other.failed;
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto at = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size()))) - 1;
  return values[std::min(at, values.size() - 1)];
}

void PrintRouteTable(const std::vector<NamedStats>& rows, double seconds) {
  std::printf("%-34s %9s %9s %9s %9s %9s %10s %7s\n", "route", "replies", "per_s", "p50_ms", "p99_ms", "max_ms",
              "unexpected", "failed");
  for (const NamedStats& row : rows) {
    const RouteStats& s = row.stats;
    double max = s.milliseconds.empty() ? 0 : *std::max_element(s.milliseconds.begin(), s.milliseconds.end());
    std::printf("%-34s %9zu %9.1f %9.2f %9.2f %9.2f %10ld %7ld\n", row.name.c_str(), s.milliseconds.size(),
                static_cast<double>(s.milliseconds.size()) / seconds, Percentile(s.milliseconds, 0.5),
                Percentile(s.milliseconds, 0.99), max, s.unexpected, s.failed);
    if (s.problems() > 0) std::printf("    first problem: %s\n", s.first_problem.c_str());
  }
}

}  // namespace tovik::load
