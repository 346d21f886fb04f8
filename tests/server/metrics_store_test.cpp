// The metric history: the ring, the range slicing, the rates between two
// samples, what happens to stopped and removed VMs, and the reply bodies.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "server/metrics/metrics_json.h"
#include "server/metrics/metrics_store.h"
#include "server/metrics/ring_buffer.h"

namespace tovik::server::metrics {
namespace {

using libvirtclient::DomainStats;
using libvirtclient::DomainStatsSnapshot;

// Nanoseconds in a second, the unit of the steady_ns and cpu_time_ns counters.
constexpr std::int64_t kSecond = 1'000'000'000;

// Copies the ring out by index, where 0 is the oldest value held, so that whole contents can be
// compared.
std::vector<int> contents(const RingBuffer<int, 4>& ring) {
  std::vector<int> values;
  for (std::size_t i = 0; i < ring.size(); ++i) values.push_back(ring[i]);
  return values;
}

TEST(RingBuffer, KeepsTheNewestCapacityValuesOldestFirst) {
  RingBuffer<int, 4> ring;
  EXPECT_TRUE(ring.empty());
  struct Step {
    int pushed;
    std::vector<int> held;
  };
  // Nine pushes into four places go past the capacity twice. Push 5 drops value 1 and push 9 drops
  // value 5, so a mistake that shows only on the second time round is caught as well.
  for (const Step& step :
       {Step{1, {1}}, Step{2, {1, 2}}, Step{3, {1, 2, 3}}, Step{4, {1, 2, 3, 4}}, Step{5, {2, 3, 4, 5}},
        Step{6, {3, 4, 5, 6}}, Step{7, {4, 5, 6, 7}}, Step{8, {5, 6, 7, 8}}, Step{9, {6, 7, 8, 9}}}) {
    ring.Push(step.pushed);
    EXPECT_EQ(contents(ring), step.held) << "after " << step.pushed;
    EXPECT_EQ(ring.back(), step.pushed);
  }
}

// Pins the memory cost of a VM's history: 720 points of 56 bytes are 40,320 bytes, just under the
// 41,000 allowed. Adding a field to VMPoint breaks these checks, so the growth has to be accepted
// on purpose.
TEST(RingBuffer, HistoryRingsAreFixedSize) {
  static_assert(kHistoryLength == 720);
  EXPECT_EQ(sizeof(VMPoint), 56u);
  EXPECT_EQ(sizeof(HostPoint), 32u);
  EXPECT_LT(MetricsStore::kBytesPerVMHistory, 41'000u);
  MetricsStore store;
  // Times run from 0 to 1999 s, all within one hour of 2000. The range therefore cuts nothing off,
  // and only the ring's capacity can bring the count down to 720.
  for (int i = 0; i < 2000; ++i) {
    store.RecordHost(i, host::CPUTimes{.busy = static_cast<std::uint64_t>(i), .total = 10ull * i},
                     host::MemoryFigures{.total_bytes = 2, .used_bytes = 1});
  }
  EXPECT_EQ(store.HostSeries(Range::kOneHour, 2000).size(), 720u) << "wrapped, never grown";
}

TEST(RingBuffer, StorageGrowsWithTheValuesUpToItsCapacity) {
  RingBuffer<VMPoint, kHistoryLength> ring;
  EXPECT_EQ(ring.allocated_bytes(), 0u) << "an empty ring holds no storage";
  ring.Push(VMPoint{.time = 1});
  EXPECT_LE(ring.allocated_bytes(), 8 * sizeof(VMPoint));
  for (std::int64_t t = 2; t <= 100; ++t) ring.Push(VMPoint{.time = t});
  EXPECT_LE(ring.allocated_bytes(), 2 * 100 * sizeof(VMPoint)) << "at most twice what it holds";
  for (std::int64_t t = 101; t <= 3000; ++t) ring.Push(VMPoint{.time = t});
  EXPECT_EQ(ring.allocated_bytes(), kHistoryLength * sizeof(VMPoint)) << "never past its capacity";
  ASSERT_EQ(ring.size(), kHistoryLength);
  for (std::size_t i = 0; i < ring.size(); ++i) {
    EXPECT_EQ(ring[i].time, static_cast<std::int64_t>(3000 - kHistoryLength + 1 + i));
  }
}

TEST(Ranges, ParseOnlyTheTwoNames) {
  EXPECT_EQ(ParseRange("5m"), Range::kFiveMinutes);
  EXPECT_EQ(ParseRange("1h"), Range::kOneHour);
  // The match is on exact text: "60m" lasts as long as "1h" and is refused all the same, as is
  // "1h" with a trailing space.
  for (const char* bad : {"", "1H", "5", "60m", "1h ", "all"}) EXPECT_FALSE(ParseRange(bad)) << bad;
  EXPECT_EQ(RangeSeconds(Range::kFiveMinutes), 300);
  EXPECT_EQ(RangeSeconds(Range::kOneHour), 3600);
}

// A host sample every 5 s from t = 0 to t = 3995 (800 samples, the first a baseline).
void fillHostHistory(MetricsStore& store) {
  // Busy time grows by 25 while total grows by 100, so each point shows 25 %. Point i has time 5 *
  // i and i bytes used, which lets the tests tell points apart: the last is i = 799 at t = 3995.
  for (std::uint64_t i = 0; i < 800; ++i) {
    store.RecordHost(static_cast<std::int64_t>(i * 5), host::CPUTimes{.busy = i * 25, .total = i * 100},
                     host::MemoryFigures{.total_bytes = 1000, .used_bytes = i});
  }
}

TEST(MetricsStore, RangesSliceByTimeFromNow) {
  MetricsStore store;
  fillHostHistory(store);
  struct Case {
    Range range;
    std::int64_t now;
    std::size_t count;
    std::int64_t first;
  };
  // The lower edge is exclusive. Five minutes before 3995 is 3695, so the points run from 3700 to
  // 3995, which is 60. An hour before is 395, giving 400 to 3995, the full 720. At 4100 the edge
  // is 3800 and 39 points remain from 3805 on. At 9999 even the newest point is too old, and the
  // result is empty.
  for (const Case& c : {Case{Range::kFiveMinutes, 3995, 60, 3700}, Case{Range::kOneHour, 3995, 720, 400},
                        Case{Range::kFiveMinutes, 4100, 39, 3805}, Case{Range::kOneHour, 9999, 0, 0}}) {
    auto points = store.HostSeries(c.range, c.now);
    ASSERT_EQ(points.size(), c.count) << RangeName(c.range) << " at " << c.now;
    // The last case has no points, and front() or back() on an empty vector is undefined.
    if (points.empty()) continue;
    EXPECT_EQ(points.front().time, c.first);
    EXPECT_EQ(points.back().time, 3995);
    EXPECT_DOUBLE_EQ(points.back().cpu_percent, 25.0);
    EXPECT_EQ(points.back().memory_used_bytes, 799u);
  }
}

TEST(MetricsStore, HostNeedsABaselineAndBothReadings) {
  MetricsStore store;
  store.RecordHost(0, host::CPUTimes{.busy = 0, .total = 100}, host::MemoryFigures{.total_bytes = 8, .used_bytes = 4});
  EXPECT_TRUE(store.HostSeries(Range::kOneHour, 0).empty()) << "the first reading is only a baseline";
  // The CPU reading is good, but half a point is not stored. The reading still becomes the new
  // baseline, as the next step shows.
  store.RecordHost(5, host::CPUTimes{.busy = 50, .total = 200}, std::nullopt);
  EXPECT_TRUE(store.HostSeries(Range::kOneHour, 5).empty()) << "memory unreadable: no point";
  store.RecordHost(10, host::CPUTimes{.busy = 60, .total = 300},
                   host::MemoryFigures{.total_bytes = 8, .used_bytes = 4});
  auto points = store.HostSeries(Range::kOneHour, 10);
  ASSERT_EQ(points.size(), 1u);
  // Measured from the second reading: 10 busy of 100 total is 10 %. Had the baseline stayed at the
  // first reading, it would be 60 of 200, or 30 %.
  EXPECT_DOUBLE_EQ(points[0].cpu_percent, 10.0);
}

TEST(MetricsStore, RatesComeFromConsecutiveCounters) {
  // The two samples lie 5 s apart by the steady clock, so each rate below is the counter's
  // difference divided by 5.
  VMCounters earlier{.steady_ns = 10 * kSecond,
                     .cpu_time_ns = 1 * kSecond,
                     .block_read_bytes = 1000,
                     .block_write_bytes = 2000,
                     .net_rx_bytes = 500,
                     .net_tx_bytes = 900};
  VMCounters later{.steady_ns = 15 * kSecond,
                   .cpu_time_ns = 3 * kSecond,
                   .block_read_bytes = 6000,
                   .block_write_bytes = 2000,
                   .net_rx_bytes = 1000,
                   .net_tx_bytes = 100};
  // The arguments after the samples are the vCPU count, the memory in bytes and the time stored in
  // the point. Reading goes from 1000 to 6000 bytes, so 5000 / 5 = 1000 per second. The sent bytes
  // fall from 900 to 100; the counters are unsigned, so the fall has to be caught or the
  // difference would wrap to a huge rate.
  auto point = PointBetween(earlier, later, 2, 4096, 1234);
  ASSERT_TRUE(point);
  EXPECT_EQ(point->time, 1234);
  EXPECT_DOUBLE_EQ(point->cpu_percent, 20.0) << "2 s of CPU over 5 s on 2 vCPUs";
  EXPECT_EQ(point->memory_bytes, 4096u);
  EXPECT_DOUBLE_EQ(point->disk_read_bytes_per_second, 1000.0);
  EXPECT_DOUBLE_EQ(point->disk_write_bytes_per_second, 0.0);
  EXPECT_DOUBLE_EQ(point->network_rx_bytes_per_second, 100.0);
  EXPECT_DOUBLE_EQ(point->network_tx_bytes_per_second, 0.0) << "a counter that went backwards";

  // A count of zero must not reach the division. 2 s of CPU over 5 s on one vCPU is 40 %.
  EXPECT_DOUBLE_EQ(PointBetween(earlier, later, 0, 0, 0)->cpu_percent, 40.0) << "no vCPU count: one";
  // 99 s of CPU in 5 s would be 1980 % without the limit.
  later.cpu_time_ns = 100 * kSecond;
  EXPECT_DOUBLE_EQ(PointBetween(earlier, later, 1, 0, 0)->cpu_percent, 100.0) << "clamped";
  // CPU time running backwards voids the whole point, unlike a network counter doing so, which
  // only sets its own rate to 0.
  later.cpu_time_ns = 0;
  EXPECT_FALSE(PointBetween(earlier, later, 1, 0, 0)) << "restarted in between";
  // The same sample on both sides has an elapsed time of 0, which no rate can be divided by.
  EXPECT_FALSE(PointBetween(earlier, earlier, 1, 0, 0)) << "no time passed";
}

// One vCPU keeps the sums simple: one more CPU second between passes 5 s apart is 20 %.
DomainStats vm(const std::string& uuid, std::uint64_t cpu_seconds) {
  return DomainStats{.uuid = uuid, .name = uuid, .cpu_time_ns = cpu_seconds * kSecond, .vcpus = 1, .memory_bytes = 7};
}

// Takes VMs through start, stop, restart and removal in passes 5 s apart. A history lives on while
// its VM is active or defined; leaving both lists ends it.
TEST(MetricsStore, StoppedVMsKeepHistoryRemovedOnesAreDropped) {
  MetricsStore store;
  // One number of seconds serves as both the wall time and the steady time of the pass.
  auto pass = [&store](std::int64_t second, std::vector<DomainStats> active, std::vector<std::string> defined) {
    store.RecordVMs(second, second * kSecond,
                    DomainStatsSnapshot{.active = std::move(active), .defined_uuids = defined});
  };
  // Keeps two answers apart: nullopt means the store has no history for the VM, 0 means it has one
  // without points. Asking at 100 s keeps all the passes within the hour.
  auto count = [&store](const std::string& uuid) -> std::optional<std::size_t> {
    auto points = store.VMSeries(uuid, Range::kOneHour, 100);
    if (!points) return std::nullopt;
    return points->size();
  };
  pass(0, {vm("a", 0), vm("b", 0)}, {"a", "b", "c"});
  EXPECT_EQ(count("a"), 0u) << "first sample: baseline only";
  EXPECT_EQ(count("c"), std::nullopt) << "defined, never active: no history";
  pass(5, {vm("a", 1), vm("b", 5)}, {"a", "b", "c"});
  EXPECT_EQ(count("a"), 1u);
  EXPECT_DOUBLE_EQ(store.VMSeries("a", Range::kOneHour, 100)->back().cpu_percent, 20.0);
  EXPECT_DOUBLE_EQ(store.VMSeries("b", Range::kOneHour, 100)->back().cpu_percent, 100.0);
  // "a" is missing from the active list but still defined, which is how a stopped VM looks to the
  // store.
  pass(10, {vm("b", 6)}, {"a", "b", "c"});
  EXPECT_EQ(count("a"), 1u) << "stopped: history kept";
  // The CPU time of "a" starts again at 0. Its earlier sample must not be used: the next point, at
  // 20 s, is measured from this one.
  pass(15, {vm("a", 0), vm("b", 7)}, {"a", "b"});
  EXPECT_EQ(count("a"), 1u) << "started again: a new baseline, no point across the gap";
  // "b" is in neither list and goes. "t" is active only, and gets a baseline like a VM seen for
  // the first time. That leaves "a" and "t".
  pass(20, {vm("a", 1), vm("t", 0)}, {"a"});
  EXPECT_EQ(count("a"), 2u);
  EXPECT_EQ(count("b"), std::nullopt) << "undefined: dropped";
  EXPECT_EQ(count("t"), 0u) << "active without a definition (transient): kept";
  EXPECT_EQ(store.vm_count(), 2u);
}

TEST(MetricsJSON, ColumnsInTheirOrder) {
  std::vector<HostPoint> host{{.time = 100, .cpu_percent = 12.345, .memory_used_bytes = 5, .memory_total_bytes = 9},
                              {.time = 105, .cpu_percent = 0, .memory_used_bytes = 6, .memory_total_bytes = 9}};
  EXPECT_EQ(HostSeriesJSON(host, Range::kFiveMinutes, std::chrono::seconds(5)).dump(),
            R"({"interval":5,"range":"5m","timestamps":[100,105],"cpuPercent":[12.35,0.0],)"
            R"("memoryUsedBytes":[5,6],"memoryTotalBytes":[9,9],"host":"local"})");
  std::vector<VMPoint> vms{{.time = 7,
                            .cpu_percent = 50,
                            .memory_bytes = 1024,
                            .disk_read_bytes_per_second = 1.4,
                            .disk_write_bytes_per_second = 2.5,
                            .network_rx_bytes_per_second = 3,
                            .network_tx_bytes_per_second = 4}};
  EXPECT_EQ(VMSeriesJSON(vms, Range::kOneHour, std::chrono::seconds(5)).dump(),
            R"({"interval":5,"range":"1h","timestamps":[7],"cpuPercent":[50.0],"memoryBytes":[1024],)"
            R"("diskReadBytesPerSecond":[1],"diskWriteBytesPerSecond":[3],"networkRxBytesPerSecond":[3],)"
            R"("networkTxBytesPerSecond":[4],"host":"local"})");
  EXPECT_EQ(VMSeriesJSON({}, Range::kOneHour, std::chrono::milliseconds(200)).dump(),
            R"({"interval":0.2,"range":"1h","timestamps":[],"cpuPercent":[],"memoryBytes":[],)"
            R"("diskReadBytesPerSecond":[],"diskWriteBytesPerSecond":[],"networkRxBytesPerSecond":[],)"
            R"("networkTxBytesPerSecond":[],"host":"local"})");
}

// The history keeps points as the replies show them: a reply from stored
// points is byte for byte the reply from the points as sampled.
TEST(StoredVMPoint, KeepsWhatTheRepliesShowIn48Bytes) {
  EXPECT_EQ(sizeof(StoredVMPoint), 48u);
  EXPECT_LT(MetricsStore::kBytesPerVMHistory, 35'000u);
  const std::vector<VMPoint> sampled = {
      {.time = 1'767'225'600, .cpu_percent = 12.345, .memory_bytes = 1ull << 40},
      {.time = 5, .cpu_percent = 0.005, .disk_read_bytes_per_second = 0.5, .disk_write_bytes_per_second = 2.5},
      {.time = 6, .cpu_percent = 99.995, .network_rx_bytes_per_second = 1e12 + 0.49},
      {.time = 7, .cpu_percent = 100, .network_tx_bytes_per_second = 1.0 / 3.0},
      {.time = 8, .cpu_percent = 33.333333333, .disk_read_bytes_per_second = 123456.789},
      {.time = 9, .cpu_percent = 0, .memory_bytes = 0},
  };
  std::vector<VMPoint> stored;
  for (const VMPoint& point : sampled) stored.push_back(StoredVMPoint::From(point).Value());
  EXPECT_EQ(VMSeriesJSON(stored, Range::kOneHour, std::chrono::seconds(5)).dump(),
            VMSeriesJSON(sampled, Range::kOneHour, std::chrono::seconds(5)).dump());
  EXPECT_EQ(stored[0].time, 1'767'225'600);
  EXPECT_EQ(stored[0].memory_bytes, 1ull << 40);
}

}  // namespace
}  // namespace tovik::server::metrics

namespace tovik::server::metrics {
namespace {

// The VM listing's figure: CPU time over wall time, neither divided by the
// vCPUs nor clamped; only while it is fresh and the VM stays active.
TEST(MetricsStoreListingCPU, FiguresFollowTheListingFormulaAndAge) {
  MetricsStore store;
  auto snapshot = [](std::uint64_t busy_cpu, std::uint64_t idle_cpu) {
    DomainStatsSnapshot taken;
    taken.active = {DomainStats{.uuid = "busy", .cpu_time_ns = busy_cpu, .vcpus = 2},
                    DomainStats{.uuid = "idle", .cpu_time_ns = idle_cpu, .vcpus = 1}};
    taken.defined_uuids = {"busy", "idle", "off"};
    return taken;
  };
  store.RecordVMs(100, 10 * kSecond, snapshot(4 * kSecond, kSecond));
  EXPECT_TRUE(store.ListingCPUFigures(10 * kSecond, 10 * kSecond).empty()) << "a baseline alone has no figure";
  store.RecordVMs(102, 12 * kSecond, snapshot(7 * kSecond, kSecond + kSecond / 10));
  auto figures = store.ListingCPUFigures(12 * kSecond, 10 * kSecond);
  ASSERT_EQ(figures.size(), 2u);
  EXPECT_DOUBLE_EQ(figures["busy"], 150.0);  // 3 s of CPU in 2 s on 2 vCPUs
  EXPECT_DOUBLE_EQ(figures["idle"], 5.0);
  EXPECT_EQ(store.ListingCPUFigures(22 * kSecond, 10 * kSecond).size(), 2u) << "exactly the age limit";
  EXPECT_TRUE(store.ListingCPUFigures(22 * kSecond + 1, 10 * kSecond).empty()) << "older than the limit";
  // The idle VM stops, the busy one restarts (its CPU time goes back).
  DomainStatsSnapshot later;
  later.active = {DomainStats{.uuid = "busy", .cpu_time_ns = kSecond, .vcpus = 2}};
  later.defined_uuids = {"busy", "idle"};
  store.RecordVMs(104, 14 * kSecond, later);
  EXPECT_TRUE(store.ListingCPUFigures(14 * kSecond, 10 * kSecond).empty());
}

}  // namespace
}  // namespace tovik::server::metrics
