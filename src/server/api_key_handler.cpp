#include "server/handlers.h"
#include "server/server.h"

namespace tovik::server {

// The key as plain text; the type is left to sniffing ("text/plain; charset=utf-8").
void handleGetAPIKey(Server& server, http::Request&, http::Reply& reply) {
  reply.SetStatus(200);
  reply.mutable_body().assign(server.api_key());
}

}  // namespace tovik::server
