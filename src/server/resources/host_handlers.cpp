#include "core/records_json.h"
#include "server/handlers.h"
#include "server/reply.h"
#include "server/server.h"

namespace tovik::server {

Outcome handleGetHostStatus(Server& server, http::Request&) {
  auto status = server.client().GetHostStatus();
  if (!status) return InternalError(status.error());
  return RecordReply(*status);
}

Outcome handleGetHostResources(Server& server, http::Request&) {
  auto resources = server.client().GetHostResources();
  if (!resources) return ShapedError(resources.error());
  return RecordReply(*resources);
}

Outcome handleGetSystemInterfaces(Server& server, http::Request&) {
  auto interfaces = server.client().GetSystemInterfaces();
  if (!interfaces) return PlainError(interfaces.error());
  return RecordReply(*interfaces);
}

}  // namespace tovik::server
