#include "server/handlers.h"
#include "server/server.h"

namespace tovik::server {

// The key as plain text, exactly its 64 characters.
Outcome handleGetAPIKey(Server& server, http::Request&) {
  return TextReply(server.api_key(), "text/plain").WithHeader("Cache-Control", "no-store");
}

}  // namespace tovik::server
