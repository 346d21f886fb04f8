// The console WebSocket: its own token check (browsers cannot send the
// bearer header on a WebSocket opening: a single-use token from the detail
// reply, or the API key), the upgrade, then the bridge, which goes on
// asynchronously once the handler returns.

#include "server/access/socket_auth.h"
#include "server/console/console_bridge.h"
#include "server/console/remote_console_bridge.h"
#include "server/handlers.h"
#include "server/reply.h"
#include "server/server.h"

namespace tovik::server {

Outcome handleVMSerialConsoleWS(Server& server, http::Request& request) {
  if (std::optional<Outcome> refused = RefuseSocketToken(server, request, kConsoleSocket, request.PathParam("uuid"))) {
    return *refused;
  }
  // A remote host's console comes through libvirt's console stream.
  if (server.host(request).remote()) {
    if (!StartRemoteConsoleBridge(server.client(request), request.PathParam("uuid"), request)) {
      return PlainError("Bad Request\nFailed to upgrade to WebSocket", Refusal::kInvalid);
    }
    return TakenOver();
  }
  if (!StartConsoleBridge(server.client(request), consoleHub(), request.PathParam("uuid"), request)) {
    return PlainError("Bad Request\nFailed to upgrade to WebSocket", Refusal::kInvalid);
  }
  return TakenOver();
}

}  // namespace tovik::server
