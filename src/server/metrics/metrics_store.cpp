#include "server/metrics/metrics_store.h"

#include <algorithm>
#include <unordered_set>

namespace tovik::server::metrics {

namespace {

constexpr double kNanosPerSecond = 1e9;

// `seconds` must be above zero, which PointBetween checks first. The comparison comes before the
// subtraction because the unsigned difference would otherwise wrap to a huge rate.
double ratePerSecond(std::uint64_t earlier, std::uint64_t later, double seconds) {
  return later < earlier ? 0.0 : static_cast<double>(later - earlier) / seconds;
}

VMCounters countersOf(const libvirtclient::DomainStats& stats, std::int64_t steady_ns) {
  return VMCounters{.steady_ns = steady_ns,
                    .cpu_time_ns = stats.cpu_time_ns,
                    .block_read_bytes = stats.block_read_bytes,
                    .block_write_bytes = stats.block_write_bytes,
                    .net_rx_bytes = stats.net_rx_bytes,
                    .net_tx_bytes = stats.net_tx_bytes};
}

// The bound itself is left out: with now = 1000 and the 300 s range the bound is 700, so a point
// at 700 is skipped and one at 701 is kept.
template <typename Point, std::size_t N>
std::vector<Point> newerThan(const RingBuffer<Point, N>& ring, std::int64_t oldest_excluded) {
  std::vector<Point> points;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    if (ring[i].time > oldest_excluded) points.push_back(ring[i]);
  }
  return points;
}

}  // namespace

std::optional<VMPoint> PointBetween(const VMCounters& earlier, const VMCounters& later, std::uint32_t vcpus,
                                    std::uint64_t memory_bytes, std::int64_t time) {
  // Besides rejecting a restart, this keeps the division by `seconds` away from zero and the
  // unsigned CPU difference from wrapping.
  if (later.steady_ns <= earlier.steady_ns || later.cpu_time_ns < earlier.cpu_time_ns) return std::nullopt;
  const double seconds = static_cast<double>(later.steady_ns - earlier.steady_ns) / kNanosPerSecond;
  const double cpu_seconds = static_cast<double>(later.cpu_time_ns - earlier.cpu_time_ns) / kNanosPerSecond;
  // The share of all the VM's vCPUs together: 10 s of CPU time within 5 s on 4 vCPUs is 10 / 5 / 4
  // * 100 = 50. A count of 0 is treated as 1 to avoid dividing by zero.
  const double percent = cpu_seconds / seconds / static_cast<double>(std::max<std::uint32_t>(vcpus, 1)) * 100.0;
  return VMPoint{
      .time = time,
      .cpu_percent = std::clamp(percent, 0.0, 100.0),
      .memory_bytes = memory_bytes,
      .disk_read_bytes_per_second = ratePerSecond(earlier.block_read_bytes, later.block_read_bytes, seconds),
      .disk_write_bytes_per_second = ratePerSecond(earlier.block_write_bytes, later.block_write_bytes, seconds),
      .network_rx_bytes_per_second = ratePerSecond(earlier.net_rx_bytes, later.net_rx_bytes, seconds),
      .network_tx_bytes_per_second = ratePerSecond(earlier.net_tx_bytes, later.net_tx_bytes, seconds)};
}

void MetricsStore::RecordHost(std::int64_t time, std::optional<host::CPUTimes> cpu,
                              std::optional<host::MemoryFigures> memory) {
  std::lock_guard lock(mutex_);
  std::optional<double> percent;
  if (cpu && last_cpu_) percent = host::CPUPercentBetween(*last_cpu_, *cpu);
  // Stored even when it is nullopt, so after an unreadable sample the next one only sets a
  // baseline and no percentage spans the gap. A failed memory read drops the point but still moves
  // the baseline on.
  last_cpu_ = cpu;
  if (!percent || !memory) return;
  host_.Push(HostPoint{.time = time,
                       .cpu_percent = *percent,
                       .memory_used_bytes = memory->used_bytes,
                       .memory_total_bytes = memory->total_bytes});
}

void MetricsStore::RecordVMs(std::int64_t time, std::int64_t steady_ns,
                             const libvirtclient::DomainStatsSnapshot& snapshot) {
  std::unordered_set<std::string> kept(snapshot.defined_uuids.begin(), snapshot.defined_uuids.end());
  std::unordered_set<std::string> active;
  auto latest = std::make_shared<const libvirtclient::DomainStatsSnapshot>(snapshot);
  std::lock_guard lock(mutex_);
  latest_vms_ = std::move(latest);
  for (const libvirtclient::DomainStats& stats : snapshot.active) {
    if (stats.uuid.empty()) continue;
    active.insert(stats.uuid);
    kept.insert(stats.uuid);
    std::unique_ptr<VMHistory>& history = vms_[stats.uuid];
    if (!history) history = std::make_unique<VMHistory>();
    VMCounters now = countersOf(stats, steady_ns);
    history->listing_cpu.reset();
    if (history->last && now.steady_ns > history->last->steady_ns && now.cpu_time_ns >= history->last->cpu_time_ns) {
      const double cpu_ns = static_cast<double>(now.cpu_time_ns - history->last->cpu_time_ns);
      const double wall_ns = static_cast<double>(now.steady_ns - history->last->steady_ns);
      history->listing_cpu = ListingCPU{.percent = cpu_ns / wall_ns * 100.0, .steady_ns = now.steady_ns};
    }
    if (history->last) {
      if (auto point = PointBetween(*history->last, now, stats.vcpus, stats.memory_bytes, time)) {
        history->points.Push(StoredVMPoint::From(*point));
      }
    }
    history->last = now;
  }
  for (auto entry = vms_.begin(); entry != vms_.end();) {
    if (!kept.contains(entry->first)) {
      entry = vms_.erase(entry);
      continue;
    }
    if (!active.contains(entry->first)) {
      entry->second->last.reset();
      entry->second->listing_cpu.reset();
    }
    ++entry;
  }
}

void MetricsStore::RecordVMFailure() {
  std::lock_guard lock(mutex_);
  latest_vms_.reset();
}

std::optional<HostPoint> MetricsStore::LatestHost() const {
  std::lock_guard lock(mutex_);
  if (host_.empty()) return std::nullopt;
  return host_.back();
}

std::shared_ptr<const libvirtclient::DomainStatsSnapshot> MetricsStore::LatestVMs() const {
  std::lock_guard lock(mutex_);
  return latest_vms_;
}

std::vector<HostPoint> MetricsStore::HostSeries(Range range, std::int64_t now) const {
  std::lock_guard lock(mutex_);
  return newerThan(host_, now - RangeSeconds(range));
}

std::optional<std::vector<VMPoint>> MetricsStore::VMSeries(const std::string& uuid, Range range,
                                                           std::int64_t now) const {
  std::lock_guard lock(mutex_);
  auto found = vms_.find(uuid);
  if (found == vms_.end()) return std::nullopt;
  const auto& ring = found->second->points;
  const std::int64_t oldest_excluded = now - RangeSeconds(range);
  std::vector<VMPoint> points;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    if (static_cast<std::int64_t>(ring[i].time) > oldest_excluded) points.push_back(ring[i].Value());
  }
  return points;
}

std::unordered_map<std::string, double> MetricsStore::ListingCPUFigures(std::int64_t now_steady_ns,
                                                                        std::int64_t max_age_ns) const {
  std::unordered_map<std::string, double> figures;
  std::lock_guard lock(mutex_);
  for (const auto& [uuid, history] : vms_) {
    const auto& cpu = history->listing_cpu;
    if (cpu && now_steady_ns - cpu->steady_ns <= max_age_ns) figures.emplace(uuid, cpu->percent);
  }
  return figures;
}

std::size_t MetricsStore::vm_count() const {
  std::lock_guard lock(mutex_);
  return vms_.size();
}

}  // namespace tovik::server::metrics
