#pragma once

// The Beast stream of one WebSocket session, plain or TLS, behind one small
// interface. Each kind of stream is instantiated in a file of its own
// (websocket_plain.cpp, websocket_tls.cpp): the two heavy instantiations
// compile in parallel and websocket.cpp includes no Beast WebSocket code.
// Every call starts its operation and must be made on the session's I/O
// thread; the completion runs there too.

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "server/http/transport.h"
#include "server/http/websocket.h"

namespace tovik::server::http {

class WebSocketStream {
 public:
  using Done = std::function<void(boost::beast::error_code)>;
  using ReadDone = std::function<void(boost::beast::error_code, std::size_t bytes, bool text)>;

  virtual ~WebSocketStream() = default;

  // The server side of the opening handshake over the request as it came.
  virtual void AsyncAccept(std::string_view request_head, Done done) = 0;
  // One whole message into the buffer.
  virtual void AsyncRead(boost::beast::flat_buffer& buffer, ReadDone done) = 0;
  virtual void AsyncWrite(std::string_view data, bool text, Done done) = 0;
  virtual void AsyncClose(Done done) = 0;
  // Closes the socket under the stream at once.
  virtual void CloseSocket() = 0;
};

std::unique_ptr<WebSocketStream> MakePlainWebSocketStream(DeadlineSocket socket, const WebSocketOptions& options);
std::unique_ptr<WebSocketStream> MakeTlsWebSocketStream(TlsStream stream, const WebSocketOptions& options);

}  // namespace tovik::server::http
