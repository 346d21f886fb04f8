#pragma once

// The sampling thread: every interval it reads the host's CPU times and
// memory (the hypervisor's node figures) and, in one hypervisor call, the
// counters of every active VM, and records them in the store. The first
// pass runs as soon as it starts.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host/cpu_times.h"
#include "host/memory_figures.h"
#include "libvirtclient/client_interface.h"
#include "server/metrics/metrics_store.h"

namespace tovik::server::metrics {

inline constexpr std::chrono::milliseconds kSampleInterval{5000};

// The host's figures of one pass; nullopt for one that could not be read.
struct HostFigures {
  std::optional<host::CPUTimes> cpu;
  std::optional<host::MemoryFigures> memory;
};

struct SamplerOptions {
  bool start = true;  // whether the server starts the thread
  std::chrono::milliseconds interval = kSampleInterval;
  std::string proc_stat_path = host::kProcStatPath;
  // Where the host's CPU times come from instead of the file (a host that
  // is not this machine); empty for the file. Memory is always the
  // client's GetHostMemory.
  std::function<HostFigures()> host_figures;
};

class Sampler {
 public:
  Sampler(libvirtclient::ClientInterface& client, MetricsStore& store, SamplerOptions options);
  ~Sampler();
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;

  // Starts the thread (once; later calls do nothing).
  void Start();
  // Wakes the thread and waits for it to end; a pass in progress finishes first.
  void Stop();
  // One pass on the calling thread.
  void SampleOnce();

  std::chrono::milliseconds interval() const { return options_.interval; }
  // The listing's CPU figures of the newest pass, of VMs whose figure is at
  // most two intervals old (any thread).
  libvirtclient::CPUFigures RecentListingCPU() const;
  // Passes completed so far, on any thread.
  std::uint64_t passes() const;
  // The CPU time the sampling thread has used; zero when it is not running.
  std::chrono::nanoseconds ThreadCPUTime();

 private:
  void run();

  libvirtclient::ClientInterface& client_;
  MetricsStore& store_;
  SamplerOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool vm_failure_logged_ = false;  // one warning per outage, not one per pass
  std::uint64_t passes_ = 0;
  std::thread thread_;
};

}  // namespace tovik::server::metrics
