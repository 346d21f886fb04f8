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

#include "server/http/connection_tracker.h"
#include "server/http/http_server.h"
#include "server/http/io_runner.h"
#include "server/http/router.h"
#include "server/http/tls_context.h"

namespace tovik::server::http {

struct ServerState {
  ServerState(Handler root, HttpServerOptions settings)
      : handler(std::move(root)), options(std::move(settings)), runner(std::make_shared<IoRunner>()) {}

  Handler handler;
  HttpServerOptions options;
  std::shared_ptr<IoRunner> runner;  // owns the sockets' service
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

// Serves the requests of one connection until it closes, on the calling thread.
void ServeConnection(const std::shared_ptr<ServerState>& state, boost::asio::ip::tcp::socket socket, std::uint64_t id);

}  // namespace tovik::server::http
