#pragma once

// The HTTP/1.1 server: a listener and one thread per connection, so a
// handler may block (on libvirt, say) without stalling other requests.
// Keep-alive; no read, write or idle time limits; no body size limit.
// Graceful shutdown: stop accepting, close idle connections, wait for the
// requests in progress until a deadline; connections taken over (WebSocket)
// are neither waited for nor closed.

#include <chrono>
#include <memory>
#include <string_view>

#include "core/result.h"
#include "server/http/router.h"

namespace tovik::server::http {

struct ServerState;

class HttpServer {
 public:
  explicit HttpServer(Handler handler);
  // Stops listening and closes idle connections without waiting.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on host:port (host "" for all IPv4 addresses, port 0 for any
  // free one) and serves on a thread of its own. Returns the bound port, or
  // an error such as "listen tcp 127.0.0.1:5550: bind: address already in use".
  core::Result<int> Start(std::string_view host, int port);

  // Graceful shutdown; true when every request in progress ended before the
  // deadline. Connection threads still busy after it go on in the background.
  bool Shutdown(std::chrono::steady_clock::time_point deadline);

 private:
  std::shared_ptr<ServerState> state_;
};

}  // namespace tovik::server::http
