#pragma once

// How much longer than on a quick machine a guest under software emulation
// (TCG) may take to print what a test waits for. TOVIK_TEST_SLOWDOWN (a
// number, at least 1) sets it; otherwise it is 8 divided by the cores this
// process may use, at least 1: four times the deadline on two cores, twice on
// four, as is on eight or more.
//
//   console->WaitFor("login:", GuestDeadline(std::chrono::seconds(120)));

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace tovik::testsupport {

inline double SlowdownFactor() {
  static const double factor = [] {
    if (const char* stated = std::getenv("TOVIK_TEST_SLOWDOWN"); stated != nullptr && *stated != '\0') {
      char* end = nullptr;
      double value = std::strtod(stated, &end);
      if (*end == '\0' && value >= 1) return value;
    }
    cpu_set_t usable;
    int cores = sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 1;
    return std::max(1.0, 8.0 / std::max(1, cores));
  }();
  return factor;
}

// A deadline for guest output: `on_quick_machine`, scaled to this machine.
template <class Rep, class Period>
std::chrono::milliseconds GuestDeadline(std::chrono::duration<Rep, Period> on_quick_machine) {
  auto scaled = std::chrono::duration<double, std::milli>(on_quick_machine).count() * SlowdownFactor();
  return std::chrono::milliseconds(static_cast<long long>(scaled));
}

}  // namespace tovik::testsupport
