#pragma once

// The guards of the two route groups: the API accepts the bearer key or a web
// session; the web UI accepts only a session and otherwise shows the login
// form, which posts to /login; POST /logout ends the session.
//
// Failed logins are rate-limited per client address (a token bucket: the
// burst, refilled per minute), and only a few bcrypt checks run at once. A
// request authenticated by the session cookie with a method other than GET
// or HEAD whose Origin names another origin than its Host is refused (403):
// the browser sends the cookie along with forged cross-site requests.

#include <memory>
#include <string>
#include <string_view>

#include "server/auth_rate_limit.h"
#include "server/http/reply.h"
#include "server/http/request.h"
#include "server/http/router.h"
#include "server/sessions.h"

namespace tovik::server {

inline constexpr std::string_view kSessionCookie = "tovik_session";
inline constexpr std::string_view kAuthRequiredText =
    R"({"error": "Authentication required. Use API key or login via web UI"})";
inline constexpr std::string_view kCrossOriginText = R"({"error": "cross-origin request refused"})";
inline constexpr std::string_view kTooManyAttemptsText = "Too many attempts; try again later";

struct AuthOptions {
  std::int64_t rate_limit_per_minute = 100;  // Security.RateLimitRequests
  std::int64_t rate_limit_burst = 20;        // Security.RateLimitBurst
  std::size_t check_slots = 0;               // bcrypt checks at once; 0 for half the cores
  LimiterClock clock;                        // empty for the steady clock
};

class Authenticator {
 public:
  Authenticator(std::string api_key, std::string passphrase_hash, std::shared_ptr<SessionStore> sessions,
                AuthOptions options = {});

  // The API group's guard.
  http::Middleware AuthMiddleware() const;
  // The web group's guard, with the login form and the login post.
  http::Middleware WebAuthMiddleware() const;

  // "Bearer <key>" exactly: one space, the scheme in this letter case, the
  // key compared in constant time.
  bool HasBearerKey(const http::Request& request) const;
  bool HasValidSession(const http::Request& request) const;
  // Whether the request may read the Prometheus metrics: the API key.
  bool MayReadMetrics(const http::Request& request) const { return HasBearerKey(request); }
  // A state-changing request whose Origin is not the request's own.
  static bool IsCrossOrigin(const http::Request& request);

  const std::string& api_key() const { return api_key_; }
  const std::string& passphrase_hash() const { return passphrase_hash_; }
  SessionStore& sessions() const { return *sessions_; }

 private:
  void handleLogin(http::Request& request, http::Reply& reply) const;
  void handleLogout(http::Request& request, http::Reply& reply) const;

  std::string api_key_;
  std::string passphrase_hash_;
  std::shared_ptr<SessionStore> sessions_;
  std::shared_ptr<LoginRateLimiter> limiter_;
  std::shared_ptr<CheckSlots> check_slots_;
};

// The self-contained login page, status 200, "text/html"; with the line
// "Invalid passphrase" when asked.
void ShowLoginForm(http::Reply& reply, bool show_error);
// The login page with an error line of that text and the status.
void ShowLoginPage(http::Reply& reply, std::string_view error_line, int status);

// "tovik_session=<id>; Path=/; Max-Age=86400; HttpOnly; SameSite=Lax", with
// "; Secure" over HTTPS.
std::string SessionCookieHeader(std::string_view session_id, bool secure = false);
// The cookie that removes the session cookie (Max-Age=0).
std::string ExpiredSessionCookieHeader(bool secure = false);

}  // namespace tovik::server
