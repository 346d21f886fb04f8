#pragma once

// One hypervisor host the server manages: its client (a few reconnecting
// connections), its metric history with the sampler that fills it and, for a
// remote host, the event monitor that feeds the server's event hub. The local
// host is the client and history the server was built with.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "activity/activity.h"
#include "libvirtclient/client.h"
#include "libvirtclient/pooled_source.h"
#include "server/events/event_hub.h"
#include "server/hosts/host_entry.h"
#include "server/metrics/metrics.h"

namespace tovik::libvirtclient::events {
class EventMonitor;
}  // namespace tovik::libvirtclient::events

namespace tovik::server::hosts {

inline constexpr std::string_view kLocalHostName = "local";
inline constexpr std::string_view kOnlyLocal = "only available on the local host";
inline constexpr int kCallsOut = 16;

// How the server reaches its remote hosts.
struct HostSettings {
  std::size_t pool_size = libvirtclient::kDefaultPoolSize;
  std::string iso_pool = "isos";
  std::string template_pool = "templates";
  metrics::SamplerOptions metrics;  // interval, and whether samplers run
  bool watch_events = true;         // a monitor per remote host
  // After a failed connect, calls fail at once for this long.
  std::chrono::milliseconds retry_spacing{1000};
  // How long the fleet routes wait for a host's answer.
  std::chrono::milliseconds call_limit = std::chrono::seconds(5);
};

class Host {
 public:
  // The local host: the server's own client and history.
  Host(const std::string& uri, libvirtclient::ClientInterface& client, metrics::Metrics& metrics);
  // A remote host; nothing connects before Connect. Its events go to `hub`,
  // its changes to `log` (which must outlive Stop).
  Host(HostEntry entry, const HostSettings& settings, std::shared_ptr<events::EventHub> hub, activity::Log& log);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Opens the connections (the managed image pool ensured on the host),
  // then starts the sampler and the monitor; a failure is kept as the last
  // error and later calls reconnect on their own. Blocks for as long as the
  // connect takes: the set runs it on a thread of its own.
  void Connect();
  // Stops the sampler and the monitor and closes the connections; later
  // calls fail. Idempotent.
  void Stop();

  const std::string& name() const { return entry_.name; }
  const std::string& uri() const { return entry_.uri; }
  const std::string& connectionURI() const {
    return entry_.connection_uri.empty() ? entry_.uri : entry_.connection_uri;
  }
  bool remote() const { return own_client_ != nullptr; }
  libvirtclient::ClientInterface& client() const { return *client_; }
  metrics::Metrics& metrics() const { return *metrics_; }
  // Counts a call of the fleet routes on a thread of its own; false (and
  // nothing counted) while kCallsOut are still running on this host.
  bool EnterCall();
  void LeaveCall() { calls_out_.fetch_sub(1); }

  // Whether Connect has finished (successfully or not).
  bool connect_done() const;
  // The last connect failure; "" when none.
  std::string last_error() const;

 private:
  HostEntry entry_;
  std::shared_ptr<libvirtclient::PooledSource> source_;  // a remote host's
  std::unique_ptr<libvirtclient::Client> own_client_;
  std::unique_ptr<metrics::Metrics> own_metrics_;
  libvirtclient::ClientInterface* client_;
  metrics::Metrics* metrics_;
  std::shared_ptr<events::EventHub> hub_;
  std::atomic<int> calls_out_{0};
  bool start_sampler_ = false;
  bool watch_events_ = false;
  mutable std::mutex mutex_;  // guards the fields below
  std::unique_ptr<libvirtclient::events::EventMonitor> monitor_;
  std::string last_error_;
  bool connect_done_ = false;
  bool stopped_ = false;
};

}  // namespace tovik::server::hosts
