#include "server/hosts/host.h"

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

// The remote host's sampler reads the host's figures through libvirt.
metrics::SamplerOptions remoteSampling(metrics::SamplerOptions options, libvirtclient::Client& client) {
  options.host_figures = [&client] {
    return metrics::HostFigures{.cpu = valueOf(client.GetNodeCPUTimes()),
                                .memory = valueOf(client.GetNodeMemoryFigures())};
  };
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

void Host::Connect() {
  if (!remote()) return;
  // The first connection ensures the managed pool on the host and serves
  // the calls; the pool's other members connect now too, so that the first
  // requests do not wait for it.
  std::string failure;
  auto opened = libvirtclient::OpenRemoteConnection(connectionURI());
  if (opened) {
    source_->Adopt(std::move(*opened));
    source_->Warm();
  } else {
    failure = opened.error().message();
  }
  std::lock_guard lock(mutex_);
  connect_done_ = true;
  last_error_ = failure;
  if (stopped_) return;
  if (!failure.empty()) {
    logger::Warn("Failed to connect to host", {{"host", entry_.name}, {"uri", entry_.uri}, {"error", failure}});
  }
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

bool Host::connect_done() const {
  std::lock_guard lock(mutex_);
  return connect_done_;
}

std::string Host::last_error() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

}  // namespace tovik::server::hosts
