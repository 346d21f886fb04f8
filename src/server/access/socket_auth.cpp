#include "server/access/socket_auth.h"

#include "server/outcome.h"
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

std::optional<Outcome> RefuseSocketToken(Server& server, const http::Request& request, std::string_view kind,
                                         std::string_view vm_uuid) {
  std::string token = request.query().Get("token");
  if (token.empty()) return PlainError("Authentication token required", Refusal::kUnauthenticated);
  if (server.credentials().IsAPIKey(token)) return std::nullopt;
  if (server.socket_tokens().Redeem(kind, vm_uuid, token)) return std::nullopt;
  return PlainError("Invalid authentication token", Refusal::kUnauthenticated);
}

}  // namespace tovik::server
