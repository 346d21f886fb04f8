/*
 * Checks the CPU and memory figures first on literal text, then on the running Linux host. For the
 * CPU, one text becomes a pair of busy and total counters, and two pairs become a percentage; the
 * counters only accumulate, so a single reading does not tell the current load. Memory needs one
 * reading, since its figures are amounts and not running sums. Bad input comes back as an empty
 * optional from the parsers and as an error with a message from the file readers.
 */
#include "host/cpu_times.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "host/memory_figures.h"
#include "support/temp_dir.h"

namespace tovik::host {
namespace {

TEST(CPUTimes, ParsesTheAllCPULineWithoutGuestTime) {
  struct Case {
    std::string text;
    std::optional<CPUTimes> times;
  };
  // user nice system idle iowait irq softirq steal guest guest_nice
  const std::string full = "cpu  100 20 30 400 50 6 7 8 90 10\ncpu0 1 2 3 4 5 6 7 8 9 10\nintr 1 2\n";
  // Four numbers are the least that is accepted, and fields absent after them count as zero: 1 2 3
  // 4 gives busy 1+2+3 = 6 and total 10. The line may follow others and lack a newline, but a
  // per-core cpu0 line does not stand in for it.
  for (const Case& c : {
           // The first eight fields add up to 621. Guest time 90 and 10 stays out because the
           // kernel already includes it in user and nice. Busy leaves out idle 400 and iowait 50
           // as well, so it is 171.
           Case{full, CPUTimes{.busy = 100 + 20 + 30 + 6 + 7 + 8, .total = 621}},
           Case{"cpu 1 2 3 4\n", CPUTimes{.busy = 6, .total = 10}},
           Case{"intr 5\ncpu  1 1 1 1 1 1 1 1", CPUTimes{.busy = 6, .total = 8}},
           Case{"cpu  1 2 3\n", std::nullopt},
           Case{"cpu  1 2 x 4\n", std::nullopt},
           Case{"cpu0 1 2 3 4\n", std::nullopt},
           Case{"", std::nullopt},
       }) {
    auto times = ParseCPUTimes(c.text);
    ASSERT_EQ(times.has_value(), c.times.has_value()) << c.text;
    if (!times) continue;
    EXPECT_EQ(times->busy, c.times->busy) << c.text;
    EXPECT_EQ(times->total, c.times->total) << c.text;
  }
}

TEST(CPUTimes, PercentIsTheBusyShareOfTheDelta) {
  // Busy grew by 50 while total grew by 200, hence 25 percent.
  EXPECT_DOUBLE_EQ(*CPUPercentBetween({.busy = 100, .total = 1000}, {.busy = 150, .total = 1200}), 25.0);
  EXPECT_DOUBLE_EQ(*CPUPercentBetween({.busy = 0, .total = 0}, {.busy = 10, .total = 10}), 100.0);
  EXPECT_DOUBLE_EQ(*CPUPercentBetween({.busy = 5, .total = 10}, {.busy = 5, .total = 20}), 0.0);
  // A total that did not grow would mean dividing by zero, so there is no result instead of 0.
  EXPECT_FALSE(CPUPercentBetween({.busy = 5, .total = 10}, {.busy = 5, .total = 10})) << "no time passed";
  EXPECT_FALSE(CPUPercentBetween({.busy = 5, .total = 10}, {.busy = 6, .total = 9})) << "total went backwards";
  EXPECT_FALSE(CPUPercentBetween({.busy = 5, .total = 10}, {.busy = 4, .total = 20})) << "busy went backwards";
}

TEST(CPUTimes, RealProcStatAdvancesAndGivesAPercent) {
  auto first = ReadCPUTimes();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_GT(first->total, first->busy);
  // Burn some CPU so that at least one tick passes on this core.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  // The volatile counter keeps the compiler from dropping the loop, which has to use real CPU
  // time.
  volatile std::uint64_t spin = 0;
  while (std::chrono::steady_clock::now() < until) spin = spin + 1;
  auto second = ReadCPUTimes();
  ASSERT_TRUE(second) << second.error().message();
  auto percent = CPUPercentBetween(*first, *second);
  ASSERT_TRUE(percent);
  EXPECT_GT(*percent, 0.0);
  EXPECT_LE(*percent, 100.0);
  // The line sums the ticks of the cores, so the growth asked for scales with their number. Half
  // of the nominal ten ticks leaves room for coarse accounting.
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  // 100 ms on every core at USER_HZ 100 is 10 ticks each.
  EXPECT_GE(second->total - first->total, static_cast<std::uint64_t>(cores) * 5);
}

TEST(CPUTimes, MissingOrForeignFileIsAnError) {
  testsupport::TempDir dir;
  EXPECT_FALSE(ReadCPUTimes((dir.path() / "absent").string()));
  std::ofstream(dir.path() / "stat") << "intr 1 2 3\n";
  auto times = ReadCPUTimes((dir.path() / "stat").string());
  ASSERT_FALSE(times);
  EXPECT_NE(times.error().message().find("no cpu line"), std::string::npos) << times.error().message();
}

TEST(MemoryFigures, UsedIsTotalLessAvailable) {
  struct Case {
    std::string text;
    std::optional<MemoryFigures> figures;
  };
  for (const Case& c : {
           // Available memory is 600 kB, so 400 kB is used. In the next case MemAvailable is
           // absent and free, buffers and cached stand in: 100+50+250 = 400 kB, leaving 600 kB
           // used. Where available exceeds total, used stops at 0.
           Case{"MemTotal:       1000 kB\nMemFree:          100 kB\nMemAvailable:     600 kB\n",
                MemoryFigures{.total_bytes = 1000 * 1024, .used_bytes = 400 * 1024}},
           Case{"MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 250 kB\n",
                MemoryFigures{.total_bytes = 1000 * 1024, .used_bytes = 600 * 1024}},
           Case{"MemTotal: 100 kB\nMemAvailable: 200 kB\n", MemoryFigures{.total_bytes = 100 * 1024, .used_bytes = 0}},
           Case{"MemFree: 100 kB\n", std::nullopt},
           Case{"", std::nullopt},
       }) {
    auto figures = ParseMemoryFigures(c.text);
    ASSERT_EQ(figures.has_value(), c.figures.has_value()) << c.text;
    if (!figures) continue;
    EXPECT_EQ(figures->total_bytes, c.figures->total_bytes) << c.text;
    EXPECT_EQ(figures->used_bytes, c.figures->used_bytes) << c.text;
  }
}

TEST(MemoryFigures, RealMemInfoMatchesThePhysicalPages) {
  auto figures = ReadMemoryFigures();
  ASSERT_TRUE(figures) << figures.error().message();
  const auto physical = static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
  EXPECT_EQ(figures->total_bytes, physical);
  EXPECT_GT(figures->used_bytes, 0u);
  EXPECT_LT(figures->used_bytes, figures->total_bytes);
}

}  // namespace
}  // namespace tovik::host
