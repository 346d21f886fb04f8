#pragma once

// A server-side WebSocket session driven by completions on the connection's
// I/O thread: while it is open no thread waits for it. The owner hears of
// messages and of the end through callbacks (on the I/O thread, never
// blocking there) and sends from any thread; sends queue and go out in order.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "core/result.h"
#include "server/http/request.h"
#include "server/http/websocket.h"

namespace tovik::server::http {

struct AsyncWebSocketEvents {
  std::function<void(WebSocketMessage message)> message;  // each message of the peer
  std::function<void()> closed;                           // once, when the session is over
};

struct AsyncWebSocketOptions {
  WebSocketOptions socket;
  // A peer that falls this far behind the sends is disconnected.
  std::size_t send_backlog = std::size_t{8} << 20;
  // How long the close handshake and the last sends may take before the
  // connection is cut.
  std::chrono::milliseconds close_limit = std::chrono::seconds(5);
};

class AsyncWebSocket {
 public:
  // Checks the opening handshake, takes the connection over and starts the
  // session; returns at once. When the request is not an opening handshake
  // nothing is taken and the error says why. The callbacks are dropped once
  // `closed` has run.
  static core::Result<std::shared_ptr<AsyncWebSocket>> Accept(Request& request, AsyncWebSocketEvents events,
                                                              const AsyncWebSocketOptions& options = {});

  // Queues a message (from any thread; nothing after End).
  void Send(std::string_view data, bool text);
  // Queues a last text message (none when empty), then the close frame.
  void End(std::string_view last);
  // Ends the connection at once (from any thread).
  void Abort();
  // Runs blocking work off the I/O thread, on the server's worker pool.
  void Offload(std::function<void()> work);
  // Runs work on the session's I/O thread.
  void Post(std::function<void()> work);

  struct Impl;
  explicit AsyncWebSocket(std::shared_ptr<Impl> impl);

 private:
  friend class AsyncDescriptor;
  std::shared_ptr<Impl> impl_;
};

// A stream descriptor (a display's socket) served on a session's I/O thread
// beside it. Calls and completions on that thread; closed when the last
// holder goes.
class AsyncDescriptor {
 public:
  AsyncDescriptor(AsyncWebSocket& session, int fd);  // takes fd
  ~AsyncDescriptor();
  AsyncDescriptor(const AsyncDescriptor&) = delete;
  AsyncDescriptor& operator=(const AsyncDescriptor&) = delete;

  // Some bytes (at most `most`); empty at the end or on failure.
  void ReadSome(std::size_t most, std::function<void(std::string_view bytes)> done);
  // Writes all of data after the writes before it; done(false) on failure.
  void Write(std::string data, std::function<void(bool)> done);
  void Close();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tovik::server::http
