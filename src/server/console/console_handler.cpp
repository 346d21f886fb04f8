// The console WebSocket: its own token check (browsers cannot send the
// bearer header on a WebSocket opening: a single-use token from the detail
// reply, or the API key), the upgrade, then the bridge, which goes on
// asynchronously once the handler returns.

#include "server/access/socket_auth.h"
#include "server/console/console_bridge.h"
#include "server/handlers.h"
#include "server/reply.h"
#include "server/server.h"

namespace tovik::server {

void handleVMSerialConsoleWS(Server& server, http::Request& request, http::Reply& reply) {
  if (!AuthenticateSocket(server, request, reply, kConsoleSocket, request.PathParam("uuid"))) return;
  if (!StartConsoleBridge(server.client(), consoleHub(), request.PathParam("uuid"), request)) {
    return SendPlainError(reply, "Bad Request\nFailed to upgrade to WebSocket", Refusal::kInvalid);
  }
}

}  // namespace tovik::server
