#include "core/records_json.h"
#include "server/handlers.h"
#include "server/reply.h"
#include "server/server.h"

namespace tovik::server {

void handleGetHostStatus(Server& server, http::Request&, http::Reply& reply) {
  auto status = server.client().GetHostStatus();
  if (!status) return SendInternalError(reply, status.error());
  SendRecordJSON(reply, *status);
}

void handleGetHostResources(Server& server, http::Request&, http::Reply& reply) {
  auto resources = server.client().GetHostResources();
  if (!resources) return SendShapedError(reply, resources.error());
  SendRecordJSON(reply, *resources);
}

void handleGetSystemInterfaces(Server& server, http::Request&, http::Reply& reply) {
  auto interfaces = server.client().GetSystemInterfaces();
  if (!interfaces) return SendPlainError(reply, interfaces.error());
  SendRecordJSON(reply, *interfaces);
}

}  // namespace tovik::server
