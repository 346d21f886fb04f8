#pragma once

// The guards of the two route groups: the API accepts the bearer key or a web
// session; the web UI accepts only a session and otherwise shows the login
// form, which posts to /login.

#include <memory>
#include <string>
#include <string_view>

#include "server/http/reply.h"
#include "server/http/request.h"
#include "server/http/router.h"
#include "server/sessions.h"

namespace tovik::server {

inline constexpr std::string_view kSessionCookie = "tovik_session";
inline constexpr std::string_view kAuthRequiredText =
    R"({"error": "Authentication required. Use API key or login via web UI"})";

class Authenticator {
 public:
  Authenticator(std::string api_key, std::string passphrase_hash, std::shared_ptr<SessionStore> sessions);

  // The API group's guard.
  http::Middleware AuthMiddleware() const;
  // The web group's guard, with the login form and the login post.
  http::Middleware WebAuthMiddleware() const;

  // "Bearer <key>" exactly: one space, the scheme in this letter case, the
  // key compared in constant time.
  bool HasBearerKey(const http::Request& request) const;
  bool HasValidSession(const http::Request& request) const;

  const std::string& api_key() const { return api_key_; }
  const std::string& passphrase_hash() const { return passphrase_hash_; }
  SessionStore& sessions() const { return *sessions_; }

 private:
  void handleLogin(http::Request& request, http::Reply& reply) const;

  std::string api_key_;
  std::string passphrase_hash_;
  std::shared_ptr<SessionStore> sessions_;
};

// The self-contained login page, status 200, "text/html"; with the line
// "Invalid passphrase" when asked.
void ShowLoginForm(http::Reply& reply, bool show_error);

// "tovik_session=<id>; Path=/; Max-Age=86400; HttpOnly; SameSite=Lax".
std::string SessionCookieHeader(std::string_view session_id);

}  // namespace tovik::server
