// The named tokens over the API, and the API key (read, rotated). Each change is
// written to the settings file (under its editors' lock) and taken in by the
// credential store at once.

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "server/access/access_file.h"
#include "server/access/named_tokens.h"
#include "server/error_status.h"
#include "server/handlers.h"
#include "server/reply.h"
#include "server/server.h"

namespace tovik::server {

namespace {

struct TokenRequest {
  std::string name;
  std::optional<Scope> scope;
  std::int64_t expires_in_days = 0;
};

core::Result<TokenRequest> tokenRequestOf(const http::Request& request) {
  auto body = core::ParseJSON(request.body());
  if (!body || !body->is_object())
    return core::Error("Invalid JSON in request body", core::ErrorKind::kInvalidArgument);
  TokenRequest parsed;
  auto name = body->find("name");
  if (name != body->end() && name->is_string()) parsed.name = name->get<std::string>();
  auto scope = body->find("scope");
  if (scope != body->end() && scope->is_string()) parsed.scope = ParseScope(scope->get<std::string>());
  if (!parsed.scope) return core::Error("scope must be read, operate or admin", core::ErrorKind::kInvalidArgument);
  auto days = body->find("expiresInDays");
  if (days != body->end() && !days->is_null()) {
    if (!days->is_number_integer()) {
      return core::Error("expiresInDays must be a whole number of days", core::ErrorKind::kInvalidArgument);
    }
    parsed.expires_in_days = days->get<std::int64_t>();
  }
  return parsed;
}

}  // namespace

Outcome handleGetTokens(Server& server, http::Request&) {
  std::vector<TokenReply> list;
  for (const NamedToken& token : server.credentials().Tokens()) list.push_back(TokenReplyOf(token));
  return RecordReply(list).WithHeader("Cache-Control", "no-store");
}

Outcome handleCreateToken(Server& server, http::Request& request) {
  auto parsed = tokenRequestOf(request);
  if (!parsed) return ShapedError(parsed.error().message(), Refusal::kInvalid);
  auto created = CreateNamedToken(server.settings_path(), parsed->name, *parsed->scope, parsed->expires_in_days,
                                  server.credentials().Now());
  if (!created) return ShapedError(created.error());
  server.credentials().Reload();
  return RecordReply(CreatedTokenReply{TokenReplyOf(created->token), created->secret}, 201)
      .WithHeader("Cache-Control", "no-store");
}

Outcome handleDeleteToken(Server& server, http::Request& request) {
  core::Status revoked = RevokeNamedToken(server.settings_path(), request.PathParam("name"));
  if (!revoked) return ShapedError(revoked.error());
  server.credentials().Reload();
  return EmptyReply(204);
}

// The key as plain text, exactly its 64 characters.
Outcome handleGetAPIKey(Server& server, http::Request&) {
  return TextReply(server.api_key(), "text/plain").WithHeader("Cache-Control", "no-store");
}

// The new key as plain text, like GET /api/api-key; the old one is refused
// from now on.
Outcome handleRotateAPIKey(Server& server, http::Request&) {
  auto key = RotateAPIKey(server.settings_path());
  if (!key) return ShapedError(key.error().message(), Refusal::kInternal);
  server.credentials().Reload();
  return TextReply(*key, "text/plain").WithHeader("Cache-Control", "no-store");
}

}  // namespace tovik::server
