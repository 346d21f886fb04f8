#include "server/access/socket_auth.h"

#include "server/reply.h"
#include "server/server.h"

namespace tovik::server {

Credential RequestCredential(const http::Request& request) {
  std::optional<Scope> scope = ParseScope(request.Attribute(kScopeAttribute));
  return Credential{scope.value_or(Scope::kRead), request.Attribute(kActorAttribute)};
}

core::Result<std::string> IssueSocketToken(Server& server, const http::Request& request, std::string_view kind,
                                           std::string_view vm_uuid) {
  return server.socket_tokens().Issue(kind, vm_uuid, RequestCredential(request));
}

std::optional<Credential> AuthenticateSocket(Server& server, const http::Request& request, http::Reply& reply,
                                             std::string_view kind, std::string_view vm_uuid) {
  std::string token = request.query().Get("token");
  if (token.empty()) {
    SendPlainError(reply, "Authentication token required", 401);
    return std::nullopt;
  }
  if (server.credentials().IsAPIKey(token)) return Credential{Scope::kAdmin, "api-key"};
  if (std::optional<Credential> granted = server.socket_tokens().Redeem(kind, vm_uuid, token)) return granted;
  SendPlainError(reply, "Invalid authentication token", 401);
  return std::nullopt;
}

}  // namespace tovik::server
