#include "server/http/http_server.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <string_view>

#include <boost/asio/steady_timer.hpp>

#include "logger/logger.h"
#include "server/http/connection.h"
#include "server/http/thread.h"

namespace tovik::server::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Messages as the system gives them, with a lower-case first letter.
std::string errorText(const boost::system::error_code& error) {
  // "Address already in use" becomes "address already in use", so that it reads on after a prefix
  // such as "bind: ".
  std::string text = error.message();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// An empty host means all IPv4 interfaces. A literal address is used without a lookup; for a name,
// the first result is taken.
core::Result<tcp::endpoint> resolveEndpoint(asio::io_context& io, std::string_view host, int port) {
  boost::system::error_code error;
  std::string name = host.empty() ? std::string("0.0.0.0") : std::string(host);
  auto address = asio::ip::make_address(name, error);
  if (!error) return tcp::endpoint(address, static_cast<unsigned short>(port));
  tcp::resolver resolver(io);
  auto results = resolver.resolve(name, std::to_string(port), error);
  if (error || results.empty()) return core::Error("lookup " + name + ": " + errorText(error));
  return results.begin()->endpoint();
}

core::Status openAcceptor(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
  boost::system::error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (error) return core::Error("socket: " + errorText(error));
  // Lets a restarted server bind while connections of the previous run linger in TIME_WAIT. A
  // failure here is not fatal, as bind overwrites the error and decides.
  acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  acceptor.bind(endpoint, error);
  if (error) return core::Error("bind: " + errorText(error));
  acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return core::Error("listen: " + errorText(error));
  return {};
}

// Shortages of descriptors or memory, which may pass once other connections close.
bool temporaryAcceptError(const boost::system::error_code& error) {
  int code = error.value();
  return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

constexpr rlim_t kReservedFiles = 256;  // settings, images, libvirt, logs
constexpr std::size_t kMostConnections = 100000;

// Raises the open-file limit to the hard limit; the connection cap below it.
std::size_t connectionCap(std::size_t asked) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    if (limit.rlim_cur < limit.rlim_max) {
      rlimit raised = limit;
      raised.rlim_cur = limit.rlim_max;
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
  } else {
    limit.rlim_cur = 1024;
  }
  // Leaves descriptors for the rest of the process: a limit of 1024 gives 768, while a small one
  // such as 400 is halved to 200. With 65536 the result is 65280, which the next line cuts to
  // 10000. A caller's own figure can only lower the cap.
  rlim_t usable = limit.rlim_cur > 2 * kReservedFiles ? limit.rlim_cur - kReservedFiles : limit.rlim_cur / 2;
  std::size_t cap = std::min<std::size_t>(static_cast<std::size_t>(usable), kMostConnections);
  return asked == 0 ? cap : std::min(asked, cap);
}

// Content-Length is written by hand and must match the body, 23 characters and the newline; change
// both together.
constexpr std::string_view kBusyReply =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "X-Content-Type-Options: nosniff\r\nConnection: close\r\nContent-Length: 24\r\n\r\n"
    "503 Service Unavailable\n";

// A connection over a cap: one short reply if the socket takes it at once
// (not over TLS, where it would be noise), then closed.
void turnAway(const std::shared_ptr<ServerState>& state, tcp::socket& socket) {
  int fd = socket.native_handle();
  if (!state->https) (void)::send(fd, kBusyReply.data(), kBusyReply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  // What the client already sent is read away, so that closing does not
  // reset the connection before the reply arrives.
  char sink[4096];
  for (int reads = 0; reads < 16 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++reads) {
  }
  boost::system::error_code error;
  socket.shutdown(tcp::socket::shutdown_both, error);
  socket.close(error);
}

void startConnection(const std::shared_ptr<ServerState>& state, const std::shared_ptr<IoRunner>& runner,
                     tcp::socket socket, std::size_t cap) {
  boost::system::error_code error;
  socket.set_option(tcp::no_delay(true), error);
  auto remote = socket.remote_endpoint(error);
  std::string address = error ? std::string() : remote.address().to_string();
  std::uint64_t id = 0;
  auto admission =
      state->tracker.Admit(socket.native_handle(), address, cap, state->options.max_unfinished_per_address, id);
  if (admission == ConnectionTracker::Admission::kShuttingDown) return;  // the socket closes here
  if (admission != ConnectionTracker::Admission::kAdmitted) return turnAway(state, socket);
  StartConnection(state, runner, std::move(socket), id);
}

void acceptLoop(const std::shared_ptr<ServerState>& state, std::size_t cap) {
  while (!state->stopping) {
    const std::shared_ptr<IoRunner>& runner = state->NextRunner();
    tcp::socket socket(runner->io());
    boost::system::error_code error;
    state->acceptor->accept(socket, error);
    if (state->stopping) break;
    if (!error) {
      try {
        startConnection(state, runner, std::move(socket), cap);
      } catch (const std::exception& failure) {  // out of memory or threads: this connection only
        logger::Error("HTTP connection not started", {{"error", failure.what()}});
      }
    } else if (temporaryAcceptError(error)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

// Runs `action` on the I/O thread every `interval` until the server stops.
void scheduleEvery(const std::weak_ptr<ServerState>& weak_state, const std::shared_ptr<asio::steady_timer>& timer,
                   std::chrono::milliseconds interval, const std::function<void()>& action) {
  timer->expires_after(interval);
  timer->async_wait([weak_state, timer, interval, action](const boost::system::error_code& error) {
    auto state = weak_state.lock();
    if (error || !state || state->stopping) return;
    action();
    scheduleEvery(weak_state, timer, interval, action);
  });
}

}  // namespace

std::size_t UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<std::size_t>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

HttpServer::HttpServer(Handler handler, HttpServerOptions options)
    : state_(std::make_shared<ServerState>(std::move(handler), std::move(options))) {}

// With the deadline already reached, this stops the listener but does not wait for requests in
// progress.
HttpServer::~HttpServer() { Shutdown(std::chrono::steady_clock::now()); }

core::Result<int> HttpServer::Start(std::string_view host, int port) {
  std::string address = std::string(host) + ":" + std::to_string(port);
  if (state_->acceptor) return core::Error("listen tcp " + address + ": server already started");
  const HttpServerOptions& options = state_->options;
  if (!options.tls_cert_file.empty() || !options.tls_key_file.empty()) {
    if (options.tls_cert_file.empty() || options.tls_key_file.empty()) {
      return core::Error("listen tcp " + address + ": HTTPS needs both a certificate and a key file");
    }
    auto context = LoadTlsContext(options.tls_cert_file, options.tls_key_file);
    if (!context) return context.error().Wrap("listen tcp " + address);
    state_->SetTls(std::move(*context));
  }
  auto endpoint = resolveEndpoint(state_->runners.front()->io(), host, port);
  if (!endpoint) return endpoint.error().Wrap("listen tcp " + address);
  state_->acceptor.emplace(state_->runners.front()->io());
  core::Status opened = openAcceptor(*state_->acceptor, *endpoint);
  if (!opened) {
    state_->acceptor.reset();
    return opened.error().Wrap("listen tcp " + endpoint->address().to_string() + ":" + std::to_string(port));
  }
  int bound = state_->acceptor->local_endpoint().port();
  std::size_t cap = connectionCap(options.max_connections);
  state_->listener = std::thread([state = state_, cap] { acceptLoop(state, cap); });
  return bound;
}

core::Status HttpServer::ReloadTls() {
  const HttpServerOptions& options = state_->options;
  if (!state_->https) return {};
  auto context = LoadTlsContext(options.tls_cert_file, options.tls_key_file);
  if (!context) return context.error();
  state_->SetTls(std::move(*context));
  return {};
}

void HttpServer::RunEvery(std::chrono::milliseconds interval, std::function<void()> action) {
  auto timer = std::make_shared<asio::steady_timer>(state_->runners.front()->io());
  scheduleEvery(state_, timer, interval, std::move(action));
}

bool HttpServer::Shutdown(std::chrono::steady_clock::time_point deadline) {
  state_->tracker.BeginShutdown();  // first: whoever sees the listener gone sees the shutdown too
  // The exchange lets one caller alone stop the listener, so the destructor may follow an explicit
  // Shutdown.
  if (state_->acceptor && !state_->stopping.exchange(true)) {
    ::shutdown(state_->acceptor->native_handle(), SHUT_RDWR);  // wakes the blocked accept
    // Joined before the close, because the listener thread uses the acceptor until its loop ends.
    if (state_->listener.joinable()) state_->listener.join();
    boost::system::error_code error;
    state_->acceptor->close(error);
  }
  return state_->tracker.WaitIdle(deadline);
}

}  // namespace tovik::server::http
