#include "server/console/console_token.h"

#include "core/secure_random.h"
#include "server/reply.h"
#include "server/server.h"

namespace tovik::server {

std::string IssueConsoleToken(Server& server, const std::string& /*uuid*/) { return server.api_key(); }

bool AcceptConsoleToken(Server& server, http::Request& request, http::Reply& reply) {
  std::string token = request.query().Get("token");
  if (token.empty()) {
    SendPlainError(reply, "Authentication token required", 401);
    return false;
  }
  if (!core::SecretsEqual(token, server.api_key())) {
    SendPlainError(reply, "Invalid authentication token", 401);
    return false;
  }
  return true;
}

}  // namespace tovik::server
