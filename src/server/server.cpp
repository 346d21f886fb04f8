#include "server/server.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "config/environment.h"
#include "host/service_notify.h"
#include "logger/logger.h"
#include "server/bootstrap.h"
#include "server/hosts/host_registry.h"
#include "server/routes.h"
#include "server/stop_signal.h"

namespace tovik::server {

namespace {

// Routes the request and counts it. After the handler only `stats` and the
// request are touched: a WebSocket handler may return after the server went.
void serveCounted(const http::Router& router, prometheus::RequestStats& stats, http::Request& request,
                  http::Reply& reply) {
  const auto start = std::chrono::steady_clock::now();
  router.Serve(request, reply);
  if (request.awaiting_body()) return;  // counted when the body is in and answered
  stats.Record(request.route_pattern(), reply.status(), std::chrono::steady_clock::now() - start);
}

constexpr std::size_t kActivityEntries = 50;

// Requests whose handlers never block, answered on the HTTP layer's I/O
// threads: the web pages and assets (from memory, or the login form) and the
// API key. A path with an escape or an empty segment could route elsewhere, so
// it takes the usual way.
bool answersInline(std::string_view /*method*/, std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  if (path == "/api/api-key") return true;
  if (!path.starts_with('/') || path.find('%') != std::string_view::npos || path.find("//") != std::string_view::npos) {
    return false;
  }
  return !path.starts_with("/api") && !path.starts_with("/metrics");
}

std::string settingsPathOf(const ServerOptions& options) {
  return options.settings_path.empty() ? config::DefaultConfigPath() : options.settings_path;
}

Authenticator makeAuthenticator(const std::string& path, const ServerOptions& options,
                                const std::shared_ptr<SessionStore>& sessions, Credentials&& credentials) {
  AuthOptions auth = options.auth;
  auth.settings_path = path;
  return Authenticator(std::move(credentials.api_key), std::move(credentials.passphrase_hash), sessions,
                       std::move(auth));
}

}  // namespace

Server::Server(libvirtclient::ClientInterface& client, WebTree assets, ServerOptions options, Credentials credentials)
    : client_(client),
      static_files_(assets),
      page_security_(assets.out),
      image_repository_(imagerepository::NewImageRepository()),
      settings_path_(settingsPathOf(options)),
      sessions_(std::make_shared<SessionStore>(options.clock)),
      auth_(makeAuthenticator(settings_path_, options, sessions_, std::move(credentials))),
      import_roots_(LoadImportRoots(settings_path_)),
      socket_tokens_(options.clock),
      own_activity_(options.activity_log ? nullptr : std::make_unique<activity::Log>(kActivityEntries)),
      activity_(options.activity_log ? options.activity_log : own_activity_.get()),
      metrics_(client, std::move(options.metrics)),
      shutdown_limit_(options.shutdown_limit),
      http_options_(options.http),
      events_(std::make_unique<events::EventService>(options.events)),
      hosts_(
          std::make_unique<hosts::HostSet>(std::make_unique<hosts::Host>(options.events.libvirt_uri, client, metrics_),
                                           options.hosts, events_->hub(), *activity_)),
      move_jobs_(std::make_unique<jobs::MoveJobs>(jobs::JobFramePublisher(events_->hub()))) {
  if (!options.activity_file.empty()) {
    activity_->AttachJournal(std::make_shared<activity::Journal>(options.activity_file, options.activity_rotate_bytes),
                             [](const core::Error& error) {
                               logger::Error("Failed to write activity journal", {{"error", error.message()}});
                             });
    attached_journal_ = true;
  }
}

Server::~Server() {
  hosts_->Stop();
  if (attached_journal_) activity_->AttachJournal(nullptr);
}

hosts::Host& Server::host(const http::Request& request) const {
  std::string name = request.PathParam("host");
  if (name.empty()) return hosts_->local();
  std::shared_ptr<hosts::Host> found = hosts_->Resolve(name);
  return found ? *found : hosts_->local();
}

core::Result<int> Server::Listen(std::string_view host, int port) {
  if (http_) return core::Error("server already started");
  http::HttpServerOptions options = http_options_;
  if (!options.answers_inline) options.answers_inline = answersInline;
  http_ = std::make_unique<http::HttpServer>(
      [this, stats = request_stats_](http::Request& request, http::Reply& reply) {
        serveCounted(router_, *stats, request, reply);
      },
      std::move(options));
  return http_->Start(host, port);
}

void Server::Serve(http::Request& request, http::Reply& reply) const {
  serveCounted(router_, *request_stats_, request, reply);
}

std::size_t Server::OpenConnections() const { return http_ ? http_->OpenConnections() : 0; }

core::Status Server::Shutdown() {
  hosts_->Stop();
  events_->Stop();
  metrics_.sampler().Stop();
  if (!http_) return {};
  if (http_->Shutdown(std::chrono::steady_clock::now() + shutdown_limit_)) return {};
  return core::Error("context deadline exceeded");
}

core::Status Server::Reload() {
  logger::Info("Reloading TLS files");
  (void)host::NotifyServiceManager("RELOADING=1\nSTATUS=Reloading TLS files");
  core::Status reloaded = http_ ? http_->ReloadTls() : core::Status();
  (void)host::NotifyServiceManager("READY=1\nSTATUS=Serving");
  if (!reloaded) {
    logger::Error("Reload failed; the previous TLS files stay in use", {{"error", reloaded.error().message()}});
    return reloaded;
  }
  logger::Info("Reload complete");
  return {};
}

void Server::startWatchdog() {
  std::chrono::microseconds interval = host::ServiceWatchdogInterval();
  if (interval.count() == 0 || !http_) return;
  // Half the manager's limit, as it asks, from the HTTP layer's event loop.
  auto every =
      std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(interval / 2));
  http_->RunEvery(every, [] { (void)host::NotifyServiceManager("WATCHDOG=1"); });
}

core::Status Server::Start(std::string_view address) {
  std::string target(address.empty() ? kDefaultAddress : address);
  logger::Info("Starting Tovik server", {{"address", target}});
  SubscribeStopSignals();
  logger::Info("Server is listening", {{"address", target}});
  core::Result<std::pair<std::string, int>> parts = SplitAddress(target);
  core::Result<int> listening = parts ? Listen(parts->first, parts->second) : core::Result<int>(parts.error());
  if (!listening) {
    logger::Error("Server failed to start", {{"error", listening.error().message()}});
    // A service manager restarts a failed service; a waiting one would only
    // look alive.
    if (host::StartedByServiceManager()) {
      (void)host::NotifyServiceManager("STATUS=Failed to listen: " + listening.error().message());
      return listening.error();
    }
  } else {
    (void)host::NotifyServiceManager("READY=1\nSTATUS=Serving on " + target);
    startWatchdog();
  }
  while (WaitForServerSignal() == ServerSignal::kReload) (void)Reload();
  logger::Info("Server is shutting down gracefully");
  (void)host::NotifyServiceManager("STOPPING=1\nSTATUS=Shutting down");
  core::Status stopped = Shutdown();
  if (!stopped) {
    logger::Error("Server forced to shutdown", {{"error", stopped.error().message()}});
    return stopped;
  }
  logger::Info("Server shutdown complete");
  return {};
}

core::Result<std::pair<std::string, int>> SplitAddress(std::string_view address) {
  // Searching from the end keeps a host with colons whole: "[::1]:5550" gives "[::1]" and 5550.
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos)
    return core::Error("address " + std::string(address) + ": missing port in address");
  std::string_view port_text = address.substr(colon + 1);
  int port = 0;
  auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // from_chars stops at the first character that is not part of the number, so the end is checked
  // too: "80x" yields 80 but is refused. An empty port sets the error code; 0 passes and 65536
  // does not.
  if (error != std::errc() || end != port_text.data() + port_text.size() || port < 0 || port > 65535) {
    return core::Error("address " + std::string(address) + ": invalid port");
  }
  return std::pair<std::string, int>(std::string(address.substr(0, colon)), port);
}

core::Result<std::unique_ptr<Server>> NewServer(libvirtclient::ClientInterface& client,
                                                std::span<const webassets::EmbeddedFile> assets,
                                                ServerOptions options) {
  bool start_sweeper = options.start_sweeper;
  bool start_sampler = options.metrics.start;
  bool connect_hosts = options.connect_hosts;
  core::Result<Credentials> credentials = LoadOrGenerateConfig(settingsPathOf(options));
  if (!credentials) return credentials.error();
  auto server = std::make_unique<Server>(client, WebTree{assets, {}, webassets::EmbeddedEncodedVariants()},
                                         std::move(options), std::move(*credentials));
  logger::Info("Initializing Tovik server", {{"api_key_length", server->api_key().size()}});
  if (start_sweeper) server->sessions().StartSweeper();
  if (start_sampler) server->metrics().sampler().Start();
  if (connect_hosts) server->hosts().Start(hosts::LoadHostEntries(server->settings_path()));
  SetupRoutes(*server);
  return server;
}

}  // namespace tovik::server
