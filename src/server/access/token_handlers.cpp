// The named tokens over the API, and the API key's rotation. Each change is
// written to the settings file (under its editors' lock) and taken in by the
// credential store at once.

#include <optional>
#include <string>

#include "core/json.h"
#include "server/access/access_file.h"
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
  if (!body || !body->is_object()) return core::Error("Invalid JSON in request body", core::ErrorKind::kInvalidArgument);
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

void handleGetTokens(Server& server, http::Request&, http::Reply& reply) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const NamedToken& token : server.credentials().Tokens()) list.push_back(TokenReplyJSON(token));
  reply.SetHeader("Cache-Control", "no-store");
  SendJSON(reply, list);
}

void handleCreateToken(Server& server, http::Request& request, http::Reply& reply) {
  auto parsed = tokenRequestOf(request);
  if (!parsed) return SendShapedError(reply, parsed.error().message(), 400);
  auto created = CreateNamedToken(server.settings_path(), parsed->name, *parsed->scope, parsed->expires_in_days,
                                  server.credentials().Now());
  if (!created) return SendShapedError(reply, created.error().message(), StatusForError(created.error()));
  server.credentials().Reload();
  nlohmann::ordered_json body = TokenReplyJSON(created->token);
  body["token"] = created->secret;
  reply.SetHeader("Cache-Control", "no-store");
  SendJSON(reply, body, 201);
}

void handleDeleteToken(Server& server, http::Request& request, http::Reply& reply) {
  core::Status revoked = RevokeNamedToken(server.settings_path(), request.PathParam("name"));
  if (!revoked) return SendShapedError(reply, revoked.error().message(), StatusForError(revoked.error()));
  server.credentials().Reload();
  SendEmpty(reply, 204);
}

// The new key as plain text, like GET /api/api-key; the old one is refused
// from now on.
void handleRotateAPIKey(Server& server, http::Request&, http::Reply& reply) {
  auto key = RotateAPIKey(server.settings_path());
  if (!key) return SendShapedError(reply, key.error().message(), 500);
  server.credentials().Reload();
  reply.SetHeader("Content-Type", "text/plain");
  reply.SetHeader("Cache-Control", "no-store");
  reply.SetStatus(200);
  reply.mutable_body().assign(*key);
}

}  // namespace tovik::server
