#pragma once

// Shared between the listener and the connections (both Asio/Beast files).

#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "server/http/connection_tracker.h"
#include "server/http/http_server.h"
#include "server/http/io_runner.h"
#include "server/http/router.h"
#include "server/http/tls_context.h"
#include "server/http/worker_pool.h"

namespace tovik::server::http {

struct ServerState {
  ServerState(Handler root, HttpServerOptions settings);

  // The I/O thread of the next connection (round robin).
  const std::shared_ptr<IoRunner>& NextRunner();

  Handler handler;
  HttpServerOptions options;
  std::vector<std::shared_ptr<IoRunner>> runners;  // the I/O threads, each with its connections' sockets
  std::atomic<std::size_t> next_runner{0};
  WorkerPool workers;  // handlers, bodies, replies
  bool https = false;
  ConnectionTracker tracker;

  // The context new connections use (HTTPS only); replaced by a reload while
  // connections made with the old one go on with it.
  std::shared_ptr<boost::asio::ssl::context> Tls() const {
    std::lock_guard lock(tls_mutex_);
    return tls_;
  }
  void SetTls(std::shared_ptr<boost::asio::ssl::context> context) {
    std::lock_guard lock(tls_mutex_);
    tls_ = std::move(context);
    https = true;
  }

  // The listener, set by Start and ended by Shutdown.
  std::optional<boost::asio::ip::tcp::acceptor> acceptor;
  std::thread listener;
  std::atomic<bool> stopping{false};

 private:
  mutable std::mutex tls_mutex_;
  std::shared_ptr<boost::asio::ssl::context> tls_;  // guarded by tls_mutex_
};

// Serves the requests of one connection until it closes. The socket belongs
// to runner's io_context; waiting for a request and reading its head happen
// there, the rest on the worker pool.
void StartConnection(const std::shared_ptr<ServerState>& state, const std::shared_ptr<IoRunner>& runner,
                     boost::asio::ip::tcp::socket socket, std::uint64_t id);

}  // namespace tovik::server::http
