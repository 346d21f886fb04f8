#pragma once

// The metric history of the host and of every VM: one ring of at most
// kHistoryLength points each, so memory is bounded by the number of defined VMs.
//
// A ring grows with the points it is given (doubling from 8), so a VM costs
// what it holds: its VMHistory (the ring's handle, the last counters and their
// time, the listing's CPU figure; about 120 bytes), 48 bytes a point
// (StoredVMPoint: what the replies show), and the map entry with the UUID key
// (about 100 bytes). After a full hour a VM holds 720 points, 34,560 bytes;
// the host's ring then holds 720 points of 32 bytes.
//
// Rates come from the difference between two consecutive samples of a VM, so
// the first sample after a VM starts (or after the server starts) only sets
// the baseline and adds no point. A VM that is not active keeps its points;
// one no longer defined is dropped at the next sample. Thread-safe.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/cpu_times.h"
#include "host/memory_figures.h"
#include "libvirtclient/domain_stats.h"
#include "server/metrics/points.h"
#include "server/metrics/ring_buffer.h"

namespace tovik::server::metrics {

// The counters of a VM's previous sample, for its rates.
struct VMCounters {
  std::int64_t steady_ns = 0;
  std::uint64_t cpu_time_ns = 0;
  std::uint64_t block_read_bytes = 0;
  std::uint64_t block_write_bytes = 0;
  std::uint64_t net_rx_bytes = 0;
  std::uint64_t net_tx_bytes = 0;
};

// The VM listing's CPU figure between the last two samples: CPU time over
// wall time in percent, neither divided by the vCPUs nor clamped.
struct ListingCPU {
  double percent = 0;
  std::int64_t steady_ns = 0;  // the later sample's time
};

struct VMHistory {
  RingBuffer<StoredVMPoint, kHistoryLength> points;
  std::optional<VMCounters> last;         // set while the VM was active at the previous sample
  std::optional<ListingCPU> listing_cpu;  // set while the last two samples found it active
};

// The point between two samples of one VM `seconds` apart; nullopt when no
// time passed or the CPU time went backwards (the VM restarted in between).
// Other counters that went backwards give a rate of 0.
std::optional<VMPoint> PointBetween(const VMCounters& earlier, const VMCounters& later, std::uint32_t vcpus,
                                    std::uint64_t memory_bytes, std::int64_t time);

class MetricsStore {
 public:
  // One host sample: its CPU times and memory (nullopt when unreadable).
  void RecordHost(std::int64_t time, std::optional<host::CPUTimes> cpu, std::optional<host::MemoryFigures> memory);
  // One pass over the VMs: a point for each active VM with a baseline, a new
  // baseline for the others, and the histories of VMs in neither list dropped.
  void RecordVMs(std::int64_t time, std::int64_t steady_ns, const libvirtclient::DomainStatsSnapshot& snapshot);

  // The points newer than `now` less the range, oldest first.
  std::vector<HostPoint> HostSeries(Range range, std::int64_t now) const;
  // nullopt when the store holds no history for the UUID.
  std::optional<std::vector<VMPoint>> VMSeries(const std::string& uuid, Range range, std::int64_t now) const;

  // The listing's CPU figure of every VM whose later sample is at most
  // max_age_ns before now_steady_ns, by UUID.
  std::unordered_map<std::string, double> ListingCPUFigures(std::int64_t now_steady_ns, std::int64_t max_age_ns) const;

  // A pass whose VM statistics could not be read (the hypervisor is away).
  void RecordVMFailure();

  // The newest host point; nullopt before the second host sample.
  std::optional<HostPoint> LatestHost() const;
  // The counters of the newest pass over the VMs exactly as read; null
  // before the first pass and after a failed one.
  std::shared_ptr<const libvirtclient::DomainStatsSnapshot> LatestVMs() const;

  std::size_t vm_count() const;
  // A VM's history and the host's once they hold a full hour.
  static constexpr std::size_t kBytesPerVMHistory = sizeof(VMHistory) + kHistoryLength * sizeof(StoredVMPoint);
  static constexpr std::size_t kBytesOfHostHistory =
      sizeof(RingBuffer<HostPoint, kHistoryLength>) + kHistoryLength * sizeof(HostPoint);

 private:
  mutable std::mutex mutex_;
  RingBuffer<HostPoint, kHistoryLength> host_;
  std::optional<host::CPUTimes> last_cpu_;
  std::unordered_map<std::string, std::unique_ptr<VMHistory>> vms_;
  std::shared_ptr<const libvirtclient::DomainStatsSnapshot> latest_vms_;
};

}  // namespace tovik::server::metrics
