#pragma once

// The HTTP/1.1 server (HTTPS when given a certificate): a listener, a fixed
// pool of I/O threads on which connections wait for requests and read their
// heads (a silent connection costs a socket and a small object, no thread),
// and a bounded pool of worker threads that parse, read bodies, run the
// handlers and write the replies, so a handler may block (on libvirt, say)
// without stalling other requests or any I/O thread. Keep-alive.
//
// Every byte from the network is hostile until authenticated, so:
//   - a request header block over 64 KiB gets 431, a body over 8 MiB 413
//     {"error": "request body too large"} (from Content-Length before any of
//     it is read, or while reading a chunked body); streaming routes have no
//     body limit. The body is read only when a route's handler is reached,
//     after routing and authentication;
//   - the first request's first byte and whole header must come within the
//     read timeout from the connection's start (the TLS handshake included),
//     a later request's header within it from its first byte, and then its
//     body; writing one reply within the write timeout; a keep-alive
//     connection idle for the idle timeout is closed. A handler's own run
//     time is not limited;
//   - open connections are capped below the open-file limit (raised to the
//     hard limit at start), and so are the connections of one client address
//     whose request header is still incomplete; a connection beyond either
//     cap gets 503 and is closed at once;
//   - a failure inside a connection (any exception) closes that connection
//     only and logs one ERROR line.
// Graceful shutdown: stop accepting, close idle connections, wait for the
// requests in progress until a deadline; connections taken over (WebSocket)
// are neither waited for nor closed.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "server/http/router.h"

namespace tovik::server::http {

struct ServerState;

inline constexpr std::size_t kHeaderLimit = std::size_t{64} * 1024;
inline constexpr std::size_t kBodyLimit = std::size_t{8} * 1024 * 1024;
inline constexpr std::size_t kMostIoThreads = 16;
inline constexpr std::size_t kDefaultMostWorkers = 512;

// The cores this process may run on (its affinity mask), at least 1.
std::size_t UsableCores();

struct HttpServerOptions {
  std::chrono::milliseconds read_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds write_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(120);
  std::size_t header_limit = kHeaderLimit;
  std::size_t body_limit = kBodyLimit;
  // Open connections at most; 0 for the open-file limit less a reserve.
  std::size_t max_connections = 0;
  // Connections of one client address whose request header is incomplete.
  std::size_t max_unfinished_per_address = 256;
  // I/O threads; 0 for one per usable core, at most kMostIoThreads.
  std::size_t io_threads = 0;
  // Worker threads at most (requests beyond wait for one); streaming
  // requests (uploads, WebSockets, event streams) hold theirs while open.
  std::size_t max_workers = kDefaultMostWorkers;
  // Requests (method, target) whose handler never blocks: a plain
  // connection's bodiless GET or HEAD of them is answered on its I/O thread,
  // without the hop to a worker and back. Unset: every request goes to a worker.
  std::function<bool(std::string_view method, std::string_view target)> answers_inline;
  // Both set: HTTPS only, with this PEM certificate (chain) and key.
  std::string tls_cert_file;
  std::string tls_key_file;
};

class HttpServer {
 public:
  explicit HttpServer(Handler handler, HttpServerOptions options = {});
  // Stops listening and closes idle connections without waiting.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on host:port (host "" for all IPv4 addresses, port 0 for any
  // free one) and serves on a thread of its own. Returns the bound port, or
  // an error such as "listen tcp 127.0.0.1:5550: bind: address already in use"
  // (or one naming the certificate or key that could not be loaded).
  core::Result<int> Start(std::string_view host, int port);

  // HTTPS: loads the certificate and key files again; connections made from
  // now on use them, open ones keep theirs. On failure the old ones stay in
  // use and the error names the file. Nothing to do over plain HTTP.
  core::Status ReloadTls();

  // Runs `action` on the I/O thread's event loop every `interval` until the
  // server shuts down (a stalled loop stops it: a liveness signal).
  void RunEvery(std::chrono::milliseconds interval, std::function<void()> action);

  // Graceful shutdown; true when every request in progress ended before the
  // deadline. Connection threads still busy after it go on in the background.
  bool Shutdown(std::chrono::steady_clock::time_point deadline);

  // Connections open now (the metrics' gauge).
  std::size_t OpenConnections() const;

 private:
  std::shared_ptr<ServerState> state_;
};

}  // namespace tovik::server::http
