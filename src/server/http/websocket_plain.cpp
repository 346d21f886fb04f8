// The WebSocket stream over plain TCP (ws).

#include "server/http/beast_websocket_stream.h"

namespace tovik::server::http {

std::unique_ptr<WebSocketStream> MakePlainWebSocketStream(DeadlineSocket socket, const WebSocketOptions& options) {
  return std::make_unique<BeastWebSocketStream<DeadlineSocket>>(std::move(socket), options);
}

}  // namespace tovik::server::http
