#include "core/records_json.h"
#include "server/handlers.h"
#include "server/reply.h"
#include "server/server.h"

namespace tovik::server {

Outcome handleGetHostStatus(Server& server, http::Request& request) {
  auto status = server.client(request).GetHostStatus();
  if (!status) return InternalError(status.error());
  return RecordReply(*status);
}

Outcome handleGetHostResources(Server& server, http::Request& request) {
  auto resources = server.client(request).GetHostResources();
  if (!resources) return ShapedError(resources.error());
  return RecordReply(*resources);
}

Outcome handleGetSystemInterfaces(Server& server, http::Request& request) {
  auto interfaces = server.client(request).GetSystemInterfaces();
  if (!interfaces) return PlainError(interfaces.error());
  return RecordReply(*interfaces);
}

}  // namespace tovik::server
