// POST /api/passphrase: the web UI passphrase changed by someone who knows
// the current one. Every other session ends; the asker's own stays.

#include <string>

#include "core/json.h"
#include "server/access/access_file.h"
#include "server/access/scope.h"
#include "server/auth.h"
#include "server/handlers.h"
#include "server/passphrase.h"
#include "server/reply.h"
#include "server/server.h"

namespace tovik::server {

namespace {

struct PassphraseChange {
  std::string current;
  std::string next;
};

std::optional<PassphraseChange> changeOf(const http::Request& request) {
  auto body = core::ParseJSON(request.body());
  if (!body || !body->is_object()) return std::nullopt;
  auto current = body->find("current");
  auto next = body->find("new");
  if (current == body->end() || next == body->end() || !current->is_string() || !next->is_string()) {
    return std::nullopt;
  }
  return PassphraseChange{current->get<std::string>(), next->get<std::string>()};
}

}  // namespace

Outcome handleChangePassphrase(Server& server, http::Request& request) {
  std::optional<PassphraseChange> change = changeOf(request);
  if (!change) return ShapedError("Invalid JSON in request body", Refusal::kInvalid);
  if (core::Status allowed = CheckNewPassphrase(change->next); !allowed) {
    return ShapedError(allowed.error().message(), Refusal::kInvalid);
  }
  // With no passphrase stored yet there is none to know.
  if (!server.credentials().passphrase_hash().empty()) {
    switch (server.auth().CheckPassphraseAttempt(request, change->current)) {
      case Authenticator::PassphraseCheck::kLimited:
        return ShapedError(kTooManyAttemptsText, Refusal::kTooManyRequests);
      case Authenticator::PassphraseCheck::kWrong:
        return ShapedError("current passphrase is incorrect", Refusal::kForbidden);
      case Authenticator::PassphraseCheck::kMatches: break;
    }
  }
  core::Result<std::string> hash = HashPassphrase(change->next);
  if (!hash) return ShapedError(hash.error().message(), Refusal::kInvalid);
  if (core::Status stored = StorePassphraseHashLocked(server.settings_path(), *hash); !stored) {
    return ShapedError(stored.error(), "Failed to save passphrase: " + stored.error().message());
  }
  server.credentials().Reload();
  bool by_session = request.Attribute(kActorAttribute) == "session";
  server.sessions().RemoveAllExcept(by_session ? request.Cookie(kSessionCookie).value_or("") : "");
  return EmptyReply(204);
}

}  // namespace tovik::server
