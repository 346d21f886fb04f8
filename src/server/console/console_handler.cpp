// The console WebSocket: its own token check (browsers cannot send the
// bearer header on a WebSocket opening: a single-use token from the detail
// reply, or the API key), the upgrade, then the bridge.

#include "server/access/socket_auth.h"
#include "server/console/console_bridge.h"
#include "server/console/console_count.h"
#include "server/console/remote_console_bridge.h"
#include "server/handlers.h"
#include "server/reply.h"
#include "server/server.h"

namespace tovik::server {

Outcome handleVMSerialConsoleWS(Server& server, http::Request& request) {
  if (std::optional<Outcome> refused = RefuseSocketToken(server, request, kConsoleSocket, request.PathParam("uuid"))) {
    return *refused;
  }
  auto socket = http::WebSocket::Accept(request);
  if (!socket) return PlainError("Bad Request\nFailed to upgrade to WebSocket", Refusal::kInvalid);
  ConsoleSessionCount counted;
  if (server.host(request).remote()) {
    bridgeRemoteConsole(server.client(request), request.PathParam("uuid"), **socket);
  } else {
    bridgeConsole(server.client(request), consoleHub(), request.PathParam("uuid"), **socket);
  }
  return TakenOver();
}

}  // namespace tovik::server
