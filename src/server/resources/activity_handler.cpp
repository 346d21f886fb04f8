#include "core/records_json.h"
#include "server/handlers.h"
#include "server/reply.h"
#include "server/server.h"

namespace tovik::server {

// The activity log, oldest first; it cannot fail.
void handleGetActivity(Server& server, http::Request&, http::Reply& reply) {
  SendUntypedRecordJSON(reply, server.client().GetActivity());
}

}  // namespace tovik::server
