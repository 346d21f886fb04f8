#pragma once

// The guards of the two route groups: the API accepts the bearer key, a named
// token or a web session, and leaves the credential's actor and scope on the
// request (request attributes kActorAttribute, kScopeAttribute); the web UI accepts only a session and otherwise shows the login
// form, which posts to /login; POST /logout ends the session.
//
// Failed logins are rate-limited per client address (a token bucket: the
// burst, refilled per minute), and only a few bcrypt checks run at once. A
// request authenticated by the session cookie with a method other than GET
// or HEAD whose Origin names another origin than its Host is refused (403):
// the browser sends the cookie along with forged cross-site requests.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/access/credentials.h"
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
  std::string settings_path;                 // the file the credentials follow; "" for fixed ones
  AccessClock token_clock;                   // token expiry; empty for the system clock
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
  // The credential of the bearer header: the API key or a named token.
  std::optional<Credential> BearerCredential(const http::Request& request) const;
  bool HasValidSession(const http::Request& request) const;
  enum class PassphraseCheck { kMatches, kWrong, kLimited };
  // A passphrase typed again (a passphrase change): checked like a login,
  // in a check slot, a failure spending one attempt of the client's budget.
  PassphraseCheck CheckPassphraseAttempt(const http::Request& request, std::string_view passphrase) const;

  // A state-changing request whose Origin is not the request's own.
  static bool IsCrossOrigin(const http::Request& request);

  std::string api_key() const { return credentials_->api_key(); }
  std::string passphrase_hash() const { return credentials_->passphrase_hash(); }
  SessionStore& sessions() const { return *sessions_; }
  CredentialStore& credentials() const { return *credentials_; }

 private:
  void handleLogin(http::Request& request, http::Reply& reply) const;
  void handleLogout(http::Request& request, http::Reply& reply) const;

  std::shared_ptr<CredentialStore> credentials_;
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
