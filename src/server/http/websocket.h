#pragma once

// A server-side WebSocket over a connection taken from the HTTP layer.
// One thread may read while others write; writes are serialised.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "server/http/request.h"

namespace tovik::server::http {

struct WebSocketMessage {
  bool text = true;  // false: binary
  std::string data;
};

struct WebSocketOptions {
  // A ping goes out after this long without a frame from the peer, and a
  // peer silent for twice as long (no pong either) is closed; zero for no
  // pings and no limit.
  std::chrono::milliseconds ping_interval = std::chrono::seconds(30);
};

class WebSocket {
 public:
  // Checks that the request is a WebSocket opening handshake, takes its
  // connection over (TLS included: wss) and answers 101. Every origin is
  // accepted; no subprotocol, no compression, no message size limit; the
  // session is kept alive by pings (WebSocketOptions), never closed as idle.
  // When the request is not an opening handshake nothing is taken and the
  // error says why; the handler still answers it with its own reply.
  static core::Result<std::unique_ptr<WebSocket>> Accept(Request& request);
  static core::Result<std::unique_ptr<WebSocket>> Accept(Request& request, const WebSocketOptions& options);

  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // The next message (one reader at a time). An error when the peer closed
  // or the connection broke.
  core::Result<WebSocketMessage> Read();
  core::Status WriteText(std::string_view data);
  core::Status WriteBinary(std::string_view data);
  // Sends a normal close frame; a blocked Read then ends with an error.
  core::Status Close();
  // Ends the connection at once from any thread; blocked calls return errors.
  void Abort();

  struct Impl;

 private:
  explicit WebSocket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The request as it came (request line, fields, blank line), for Beast's
// handshake parser.
std::string OpeningHandshakeText(const Request& request);

// Why a request is not a WebSocket opening handshake; empty when it is one.
std::string WebSocketHandshakeProblem(const Request& request);

}  // namespace tovik::server::http
