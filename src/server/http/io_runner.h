#pragma once

// One I/O thread of the HTTP layer.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <thread>

namespace tovik::server::http {

// One io_context run by one thread for as long as anything holds it: the
// connections given to it wait and read their request heads there, and the
// WebSocket sessions they become run their reads, writes, pings and timers
// there. The last holder may be a handler on the thread itself.
class IoRunner {
 public:
  IoRunner();
  ~IoRunner();
  IoRunner(const IoRunner&) = delete;
  IoRunner& operator=(const IoRunner&) = delete;
  boost::asio::io_context& io() { return *io_; }

 private:
  std::shared_ptr<boost::asio::io_context> io_;  // the thread holds it too
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace tovik::server::http
