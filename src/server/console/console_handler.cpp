// The console WebSocket: its own token check (browsers cannot send the
// bearer header on a WebSocket opening), the upgrade, then the bridge.

#include "core/secure_random.h"
#include "server/console/console_bridge.h"
#include "server/console/console_count.h"
#include "server/handlers.h"
#include "server/reply.h"
#include "server/server.h"

namespace tovik::server {

void handleVMSerialConsoleWS(Server& server, http::Request& request, http::Reply& reply) {
  std::string token = request.query().Get("token");
  if (token.empty()) return SendPlainError(reply, "Authentication token required", 401);
  if (!core::SecretsEqual(token, server.api_key())) return SendPlainError(reply, "Invalid authentication token", 401);
  auto socket = http::WebSocket::Accept(request);
  if (!socket) return SendPlainError(reply, "Bad Request\nFailed to upgrade to WebSocket", 400);
  ConsoleSessionCount counted;
  bridgeConsole(server.client(), consoleHub(), request.PathParam("uuid"), **socket);
}

}  // namespace tovik::server
