#include "server/metrics/sampler.h"

#include <pthread.h>
#include <time.h>

#include <exception>
#include <utility>

#include "logger/logger.h"

namespace tovik::server::metrics {

namespace {

std::int64_t unixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::int64_t steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Drops the error of a failed read; the store takes the nullopt as a missing sample.
template <typename T>
std::optional<T> valueOf(core::Result<T> result) {
  if (!result) return std::nullopt;
  return std::move(*result);
}

}  // namespace

Sampler::Sampler(libvirtclient::ClientInterface& client, MetricsStore& store, SamplerOptions options)
    : client_(client), store_(store), options_(std::move(options)) {}

Sampler::~Sampler() { Stop(); }

void Sampler::Start() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable() || stopping_) return;
  thread_ = std::thread([this] { run(); });
}

void Sampler::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined without holding the mutex, since run() has to lock it again before it can see the flag
  // and end. After an earlier Stop the thread is no longer joinable, so the destructor's call
  // passes through.
  if (thread_.joinable()) thread_.join();
}

void Sampler::SampleOnce() {
  HostFigures figures;
  if (options_.host_figures) {
    figures = options_.host_figures();
  } else {
    figures.cpu = valueOf(host::ReadCPUTimes(options_.proc_stat_path));
  }
  // Memory comes from the call behind the host's resources, so that the
  // charts and the resource figures show one host's memory alike.
  figures.memory = valueOf(client_.GetHostMemory());
  store_.RecordHost(unixSeconds(), figures.cpu, figures.memory);

  auto snapshot = client_.GetAllDomainStats();
  const std::int64_t steady_ns = steadyNanos();
  bool logged;
  {
    std::lock_guard lock(mutex_);
    logged = vm_failure_logged_;
    vm_failure_logged_ = !snapshot;
  }
  if (snapshot) {
    store_.RecordVMs(unixSeconds(), steady_ns, *snapshot);
    if (logged) logger::Info("VM metrics sampling resumed");
  } else {
    store_.RecordVMFailure();
  }
  if (!snapshot && !logged) {
    logger::Warn("Failed to sample VM metrics", {{"error", snapshot.error().message()}});
  }
  std::lock_guard lock(mutex_);
  ++passes_;
}

libvirtclient::CPUFigures Sampler::RecentListingCPU() const {
  const auto max_age = std::chrono::duration_cast<std::chrono::nanoseconds>(2 * options_.interval);
  return store_.ListingCPUFigures(steadyNanos(), max_age.count());
}

std::uint64_t Sampler::passes() const {
  std::lock_guard lock(mutex_);
  return passes_;
}

std::chrono::nanoseconds Sampler::ThreadCPUTime() {
  std::lock_guard lock(mutex_);
  if (!thread_.joinable()) return {};
  clockid_t clock{};
  timespec used{};
  // A failure of either call also reads as zero.
  if (pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 || clock_gettime(clock, &used) != 0) return {};
  return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

void Sampler::run() {
  auto next = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    // An exception leaving the thread's function would terminate the process. A pass that throws
    // is not counted in passes_.
    try {
      SampleOnce();
    } catch (const std::exception& error) {
      logger::Error("Metrics sampling failed", {{"error", error.what()}});
    }
    // Passes keep their cadence; after a pass that overran, the next one
    // waits a whole interval instead of running at once.
    next += options_.interval;
    const auto now = std::chrono::steady_clock::now();
    // With a 5 s interval, a pass begun at 0 s and done at 2 s is followed by one at 5 s; if it
    // ends at 7 s, the next runs at 12 s.
    if (next < now) next = now + options_.interval;
    lock.lock();
    // The wait releases the mutex. Its predicate is tested before sleeping, so a Stop that came
    // during the pass is noticed although its notification is already gone.
    wake_.wait_until(lock, next, [this] { return stopping_; });
  }
}

}  // namespace tovik::server::metrics
