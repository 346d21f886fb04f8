#pragma once

// A connection taken from the HTTP layer for a reply its handler writes
// itself (an event stream): whole writes that end at a deadline, plain or
// TLS, and the descriptor for watching the client.

#include <chrono>
#include <memory>
#include <string_view>

#include "server/http/request.h"

namespace tovik::server::http {

class StreamSocket {
 public:
  explicit StreamSocket(std::shared_ptr<TakenStream> taken);
  ~StreamSocket();
  StreamSocket(const StreamSocket&) = delete;
  StreamSocket& operator=(const StreamSocket&) = delete;

  // Writes all of data, or false when the client is gone or did not take
  // it within the limit.
  bool Write(std::string_view data, std::chrono::milliseconds limit);
  // The socket's descriptor, for polling.
  int fd();
  // Closes both directions now.
  void Close();

 private:
  std::shared_ptr<TakenStream> taken_;
  bool closed_ = false;
};

}  // namespace tovik::server::http
