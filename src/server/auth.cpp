#include "server/auth.h"

#include <utility>

#include "core/secure_random.h"
#include "server/passphrase.h"
#include "server/reply.h"

namespace tovik::server {

namespace {

constexpr std::string_view kBearerScheme = "Bearer";

}  // namespace

Authenticator::Authenticator(std::string api_key, std::string passphrase_hash, std::shared_ptr<SessionStore> sessions)
    : api_key_(std::move(api_key)), passphrase_hash_(std::move(passphrase_hash)), sessions_(std::move(sessions)) {}

// Split at the first space: the rest, spaces and all, is the key.
bool Authenticator::HasBearerKey(const http::Request& request) const {
  std::string header = request.Header("Authorization");
  std::size_t space = header.find(' ');
  if (header.empty() || space == std::string::npos) return false;
  std::string_view text(header);
  if (text.substr(0, space) != kBearerScheme) return false;
  return !api_key_.empty() && core::SecretsEqual(text.substr(space + 1), api_key_);
}

bool Authenticator::HasValidSession(const http::Request& request) const {
  std::optional<std::string> cookie = request.Cookie(kSessionCookie);
  return cookie && sessions_->IsValid(*cookie);
}

http::Middleware Authenticator::AuthMiddleware() const {
  return [this](http::Handler next) -> http::Handler {
    return [this, next = std::move(next)](http::Request& request, http::Reply& reply) {
      if (HasBearerKey(request) || HasValidSession(request)) return next(request, reply);
      SendPlainError(reply, kAuthRequiredText, 401);
    };
  };
}

http::Middleware Authenticator::WebAuthMiddleware() const {
  return [this](http::Handler next) -> http::Handler {
    return [this, next = std::move(next)](http::Request& request, http::Reply& reply) {
      if (HasValidSession(request)) return next(request, reply);
      if (request.method() == "POST" && request.path() == "/login") return handleLogin(request, reply);
      ShowLoginForm(reply, false);
    };
  };
}

// bcrypt takes ~240 ms here, on this connection's own thread, with no lock held.
void Authenticator::handleLogin(http::Request& request, http::Reply& reply) const {
  core::Result<http::Values> form = request.Form();
  if (!form) return SendPlainError(reply, "Invalid form data", 400);
  if (!ValidatePassphrase(form->Get("passphrase"), passphrase_hash_)) return ShowLoginForm(reply, true);
  core::Result<std::string> session = sessions_->Create();
  if (!session) return SendPlainError(reply, "Failed to create session", 500);
  reply.AddHeader("Set-Cookie", SessionCookieHeader(*session));
  reply.Redirect("/", 303);
}

std::string SessionCookieHeader(std::string_view session_id) {
  return std::string(kSessionCookie) + "=" + std::string(session_id) +
         "; Path=/; Max-Age=86400; HttpOnly; SameSite=Lax";
}

}  // namespace tovik::server
