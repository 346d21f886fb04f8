#include "core/records_json.h"
#include "server/handlers.h"
#include "server/reply.h"
#include "server/server.h"

namespace tovik::server {

void handleGetHostStatus(Server& server, http::Request& request, http::Reply& reply) {
  auto status = server.client(request).GetHostStatus();
  if (!status) return SendInternalError(reply, status.error());
  SendRecordJSON(reply, *status);
}

void handleGetHostResources(Server& server, http::Request& request, http::Reply& reply) {
  auto resources = server.client(request).GetHostResources();
  if (!resources) return SendShapedError(reply, resources.error());
  SendRecordJSON(reply, *resources);
}

void handleGetSystemInterfaces(Server& server, http::Request& request, http::Reply& reply) {
  auto interfaces = server.client(request).GetSystemInterfaces();
  if (!interfaces) return SendPlainError(reply, interfaces.error());
  SendRecordJSON(reply, *interfaces);
}

}  // namespace tovik::server
