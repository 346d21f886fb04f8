#include "server/handlers.h"
#include "server/server.h"

namespace tovik::server {

// The key as plain text, exactly its 64 characters.
void handleGetAPIKey(Server& server, http::Request&, http::Reply& reply) {
  reply.SetHeader("Content-Type", "text/plain");
  MarkSecret(reply);
  reply.SetStatus(200);
  reply.mutable_body().assign(server.api_key());
}

}  // namespace tovik::server
