// The WebSocket stream over TLS (wss).

#include <boost/beast/websocket/ssl.hpp>

#include "server/http/beast_websocket_stream.h"

namespace tovik::server::http {

std::unique_ptr<WebSocketStream> MakeTlsWebSocketStream(TlsStream stream, const WebSocketOptions& options) {
  return std::make_unique<BeastWebSocketStream<TlsStream>>(std::move(stream), options);
}

}  // namespace tovik::server::http
