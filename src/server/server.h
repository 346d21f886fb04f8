#pragma once

// The server behind `tovik serve`: credentials from the settings file, the
// image catalogue, the session map, the router with every route, and the
// HTTP listener with its graceful shutdown.

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "activity/activity.h"
#include "core/result.h"
#include "imagerepository/image_repository.h"
#include "libvirtclient/client_interface.h"
#include "server/access/socket_tokens.h"
#include "server/auth.h"
#include "server/bootstrap.h"
#include "server/events/event_service.h"
#include "server/hosts/host_set.h"
#include "server/http/http_server.h"
#include "server/http/router.h"
#include "server/images/download_tracker.h"
#include "server/images/import_roots.h"
#include "server/jobs/move_jobs.h"
#include "server/metrics/metrics.h"
#include "server/page_security.h"
#include "server/prometheus/request_stats.h"
#include "server/sessions.h"
#include "server/static_files.h"
#include "webassets/embedded_files.h"

namespace tovik::server {

inline constexpr std::string_view kDefaultAddress = "0.0.0.0:5550";
inline constexpr std::chrono::seconds kShutdownLimit{30};

// Seams for tests; the defaults are those of `tovik serve`.
struct ServerOptions {
  std::string settings_path;  // "" for HOME/.tovik/config.json
  SessionClock clock;         // empty for the steady clock (sessions, socket tokens)
  bool start_sweeper = true;
  std::chrono::steady_clock::duration shutdown_limit = kShutdownLimit;
  http::HttpServerOptions http;           // limits, deadlines (the idle limit among them), HTTPS
  AuthOptions auth;                       // login rate limit
  metrics::SamplerOptions metrics;        // the metric sampler's interval, and whether it runs
  events::EventOptions events;            // the live event stream's sources
  activity::Log* activity_log = nullptr;  // the client's log; nullptr for one of the server's own
  std::string activity_file;              // the journal of the log; "" for none
  std::size_t activity_rotate_bytes = activity::kJournalRotateBytes;
  // How remote hosts are reached; the registry itself is read from the
  // settings file. The local host's URI is events.libvirt_uri.
  hosts::HostSettings hosts;
  bool connect_hosts = true;  // whether NewServer starts the registry's hosts
};

class Server {
 public:
  // Use NewServer.
  Server(libvirtclient::ClientInterface& client, WebTree assets, ServerOptions options, Credentials credentials);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on the address ("host:port"; "" for 0.0.0.0:5550) and serves until
  // SIGINT or SIGTERM, then shuts down gracefully; SIGHUP reloads. A listener
  // failure is only logged and the wait for a signal goes on, except under a
  // service manager, where it is returned. A service manager hears READY=1
  // once the port listens, STATUS= lines and, when it asks for a watchdog,
  // WATCHDOG=1 from the HTTP event loop. The error of a shutdown that overran
  // its limit.
  core::Status Start(std::string_view address);

  // SIGHUP: loads the TLS certificate and key again (a renewed certificate
  // without a restart); on failure the old ones stay and the error is logged.
  core::Status Reload();

  // The parts of Start for tests: listen (port 0 for any free one; the bound
  // port is returned) and the graceful shutdown.
  core::Result<int> Listen(std::string_view host, int port);
  core::Status Shutdown();

  // Routes one request and counts it by its route pattern and status.
  void Serve(http::Request& request, http::Reply& reply) const;

  http::Router& router() { return router_; }
  libvirtclient::ClientInterface& client() const { return client_; }
  // The host a request is for: its "{host}" path parameter, "local" without one.
  hosts::Host& host(const http::Request& request) const;
  libvirtclient::ClientInterface& client(const http::Request& request) const { return host(request).client(); }
  metrics::Metrics& metrics(const http::Request& request) const { return host(request).metrics(); }
  hosts::HostSet& hosts() const { return *hosts_; }
  // The moves of VMs between hosts.
  jobs::MoveJobs& move_jobs() const { return *move_jobs_; }
  const imagerepository::ImageRepository& image_repository() const { return image_repository_; }
  DownloadTracker& downloads() const { return downloads_; }
  const Authenticator& auth() const { return auth_; }
  std::string api_key() const { return auth_.api_key(); }
  CredentialStore& credentials() const { return auth_.credentials(); }
  const std::string& settings_path() const { return settings_path_; }
  SessionStore& sessions() const { return *sessions_; }
  const StaticFiles& static_files() const { return static_files_; }
  const PageSecurity& page_security() const { return page_security_; }
  events::EventService& events() const { return *events_; }
  const http::HttpServerOptions& http_options() const { return http_options_; }
  metrics::Metrics& metrics() const { return metrics_; }
  const ImportRoots& import_roots() const { return import_roots_; }
  SocketTokenStore& socket_tokens() const { return socket_tokens_; }
  // Where every change made through the API is recorded.
  activity::Log& activity() const { return *activity_; }
  const prometheus::RequestStats& request_stats() const { return *request_stats_; }
  // Open HTTP connections; 0 before Listen.
  std::size_t OpenConnections() const;

 private:
  void startWatchdog();

  http::Router router_;
  libvirtclient::ClientInterface& client_;
  StaticFiles static_files_;
  PageSecurity page_security_;
  imagerepository::ImageRepository image_repository_;
  mutable DownloadTracker downloads_;  // ends (stopping its downloads) before the catalogue
  std::string settings_path_;
  std::shared_ptr<SessionStore> sessions_;
  Authenticator auth_;
  ImportRoots import_roots_;
  mutable SocketTokenStore socket_tokens_;
  std::unique_ptr<activity::Log> own_activity_;
  activity::Log* activity_;
  bool attached_journal_ = false;
  mutable metrics::Metrics metrics_;  // its sampler stops before the client goes
  // Shared with the HTTP layer's handler: a request that ends after the server
  // has gone (a WebSocket session) still counts into a live object.
  std::shared_ptr<prometheus::RequestStats> request_stats_ = std::make_shared<prometheus::RequestStats>();
  std::chrono::steady_clock::duration shutdown_limit_;
  http::HttpServerOptions http_options_;
  std::unique_ptr<events::EventService> events_;  // its streams end before the listener goes
  std::unique_ptr<hosts::HostSet> hosts_;         // the remote ones stop before the hub closes
  std::unique_ptr<jobs::MoveJobs> move_jobs_;     // cancelled and waited for before the hosts go
  std::unique_ptr<http::HttpServer> http_;
};

// Builds the server: catalogue, settings bootstrap (logs "Initializing Tovik
// server"), the hourly session sweeper, the routes. Fails only when no API key
// can be made. The client stays the caller's; the server never closes it.
core::Result<std::unique_ptr<Server>> NewServer(libvirtclient::ClientInterface& client,
                                                std::span<const webassets::EmbeddedFile> assets,
                                                ServerOptions options = {});

// "host:port" split at the last ':'; an error for a missing or bad port.
core::Result<std::pair<std::string, int>> SplitAddress(std::string_view address);

}  // namespace tovik::server
