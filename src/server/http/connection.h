#pragma once

// Shared between the listener and the connections (both Asio/Beast files).

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "server/http/connection_tracker.h"
#include "server/http/router.h"

namespace tovik::server::http {

struct ServerState {
  explicit ServerState(Handler root) : handler(std::move(root)) {}

  Handler handler;
  boost::asio::io_context io;  // owns the sockets' service; never run (all I/O is blocking)
  ConnectionTracker tracker;

  // The listener, set by Start and ended by Shutdown.
  std::optional<boost::asio::ip::tcp::acceptor> acceptor;
  std::thread listener;
  std::atomic<bool> stopping{false};
};

// Serves the requests of one connection until it closes, on the calling thread.
void ServeConnection(const std::shared_ptr<ServerState>& state, boost::asio::ip::tcp::socket socket, std::uint64_t id);

}  // namespace tovik::server::http
