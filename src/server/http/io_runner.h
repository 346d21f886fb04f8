#pragma once

// The I/O thread of the HTTP layer.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <thread>

namespace tovik::server::http {

// One io_context run by one thread for as long as anything holds it: the
// listener's sockets live on it, WebSocket sessions run their reads, writes,
// pings and timers there.
class IoRunner {
 public:
  IoRunner();
  ~IoRunner();
  IoRunner(const IoRunner&) = delete;
  IoRunner& operator=(const IoRunner&) = delete;
  boost::asio::io_context& io() { return io_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace tovik::server::http
