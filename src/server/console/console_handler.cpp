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

void handleVMSerialConsoleWS(Server& server, http::Request& request, http::Reply& reply) {
  if (!AuthenticateSocket(server, request, reply, kConsoleSocket, request.PathParam("uuid"))) return;
  auto socket = http::WebSocket::Accept(request);
  if (!socket) return SendPlainError(reply, "Bad Request\nFailed to upgrade to WebSocket", Refusal::kInvalid);
  ConsoleSessionCount counted;
  if (server.host(request).remote())
    return bridgeRemoteConsole(server.client(request), request.PathParam("uuid"), **socket);
  bridgeConsole(server.client(request), consoleHub(), request.PathParam("uuid"), **socket);
}

}  // namespace tovik::server
