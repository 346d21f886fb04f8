#include "server/hosts/host.h"

#include <thread>
#include <utility>

#include "libvirtclient/events/event.h"
#include "libvirtclient/events/event_monitor.h"
#include "logger/logger.h"
#include "server/events/event_service.h"

namespace tovik::server::hosts {

namespace {

template <typename T>
std::optional<T> valueOf(core::Result<T> result) {
  if (!result) return std::nullopt;
  return std::move(*result);
}

// The remote host's sampler reads the host's CPU times through libvirt.
metrics::SamplerOptions remoteSampling(metrics::SamplerOptions options, libvirtclient::Client& client) {
  options.host_figures = [&client] { return metrics::HostFigures{.cpu = valueOf(client.GetNodeCPUTimes())}; };
  return options;
}

// The log is the server's: the aliasing pointer owns nothing.
std::shared_ptr<activity::Log> borrowed(activity::Log& log) { return {std::shared_ptr<void>(), &log}; }

}  // namespace

Host::Host(const std::string& uri, libvirtclient::ClientInterface& client, metrics::Metrics& metrics)
    : entry_{std::string(kLocalHostName), uri, ""}, client_(&client), metrics_(&metrics) {
  connect_done_ = true;
}

Host::Host(HostEntry entry, const HostSettings& settings, std::shared_ptr<events::EventHub> hub, activity::Log& log)
    : entry_(std::move(entry)),
      source_(std::make_shared<libvirtclient::PooledSource>(
          libvirtclient::ConnectionSettings{.uri = connectionURI(), .retry_spacing = settings.retry_spacing},
          libvirtclient::PoolSizeFor(connectionURI(), settings.pool_size), nullptr)),
      own_client_(std::make_unique<libvirtclient::Client>(source_, settings.iso_pool, settings.template_pool, true,
                                                          borrowed(log))),
      own_metrics_(std::make_unique<metrics::Metrics>(*own_client_, remoteSampling(settings.metrics, *own_client_))),
      client_(own_client_.get()),
      metrics_(own_metrics_.get()),
      hub_(std::move(hub)),
      start_sampler_(settings.metrics.start),
      watch_events_(settings.watch_events) {}

Host::~Host() { Stop(); }

// The first connection ensures the managed pool on the host and serves
// the calls; the pool's other members connect now too, so that the first
// requests do not wait for it. The failure's text, "" on success.
std::string Host::openPool() {
  auto opened = libvirtclient::OpenRemoteConnection(connectionURI());
  if (!opened) return opened.error().message();
  source_->Adopt(std::move(*opened));
  source_->Warm();
  return "";
}

void Host::Connect() {
  if (!remote()) return;
  std::string failure = openPool();
  {
    std::lock_guard lock(mutex_);
    connect_done_ = true;
    last_error_ = failure;
    if (stopped_) return;
    startWatching();
  }
  if (failure.empty()) return;
  logger::Warn("Failed to connect to host", {{"host", entry_.name}, {"uri", entry_.uri}, {"error", failure}});
  // Calls reconnect on their own, but only this open ensures the managed
  // pool: it is tried again until it succeeds or the host stops.
  std::unique_lock lock(mutex_);
  while (!stopped_ && !failure.empty()) {
    if (stop_wake_.wait_for(lock, kReopenInterval, [this] { return stopped_; })) return;
    lock.unlock();
    failure = openPool();
    lock.lock();
    last_error_ = failure;
  }
  if (failure.empty()) logger::Info("Connected to host", {{"host", entry_.name}});
}

void Host::startWatching() {
  if (start_sampler_) metrics_->sampler().Start();
  if (watch_events_ && hub_) {
    monitor_ = std::make_unique<libvirtclient::events::EventMonitor>(
        connectionURI(), [hub = hub_, name = entry_.name](const libvirtclient::events::Event& event) {
          events::EventFields fields = events::FieldsOf(event);
          fields.extra["host"] = name;
          hub->Publish(fields);
        });
  }
}

void Host::Stop() {
  std::unique_ptr<libvirtclient::events::EventMonitor> monitor;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    monitor = std::move(monitor_);
  }
  stop_wake_.notify_all();
  if (!remote()) return;
  if (monitor) monitor->Stop();
  metrics_->sampler().Stop();
  (void)own_client_->Close();
}

bool Host::EnterCall() {
  if (calls_out_.fetch_add(1) < kCallsOut) return true;
  calls_out_.fetch_sub(1);
  return false;
}

void Host::WaitForCalls(std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (calls_out_.load() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool Host::connect_done() const {
  std::lock_guard lock(mutex_);
  return connect_done_;
}

std::string Host::last_error() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

}  // namespace tovik::server::hosts
