#pragma once

// What one kind of request gave during a run: the latency of every expected
// reply, the count of unexpected replies (with the first one kept as an
// example) and of failed transfers. Workers fill their own and merge them at
// the end, so nothing is locked on the hot path.

#include <cstddef>
#include <string>
#include <vector>

namespace tovik::load {

struct RouteStats {
  std::vector<double> milliseconds;  // expected replies only
  long unexpected = 0;               // a reply, but not the expected one
  long failed = 0;                   // no reply: reset, timeout, refused
  std::string first_problem;

  void Expected(double ms) { milliseconds.push_back(ms); }
  void Unexpected(const std::string& what);
  void Failed(const std::string& what);
  void Merge(const RouteStats& other);
  long problems() const { return unexpected + failed; }
};

// The value at `fraction` (0.5, 0.99) of the sorted values; 0 when empty.
double Percentile(std::vector<double> values, double fraction);

struct NamedStats {
  std::string name;
  RouteStats stats;
};

// One line per route: requests, p50, p99, max, unexpected, failed.
void PrintRouteTable(const std::vector<NamedStats>& rows, double seconds);

}  // namespace tovik::load
