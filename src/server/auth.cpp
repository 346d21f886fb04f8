#include "server/auth.h"

#include <utility>

#include "core/secure_random.h"
#include "server/outcome.h"
#include "server/passphrase.h"
#include "server/reply.h"
#include "server/request_checks.h"

namespace tovik::server {

namespace {

constexpr std::string_view kBearerScheme = "Bearer";

// Changes ASCII letters only, whatever the locale; schemes and host names compare without regard
// to case.
std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// "host[:port]" with the scheme's default port made explicit.
std::string withPort(std::string_view host_port, std::string_view scheme) {
  std::string text = lowerCase(host_port);
  std::size_t bracket = text.rfind(']');
  std::size_t colon = text.rfind(':');
  // A colon inside brackets belongs to an IPv6 address. In "[::1]" the last colon is at 2 and the
  // bracket at 4, so there is no port and http gives "[::1]:80"; in "[::1]:8080" the colon at 5
  // starts a port. Without brackets, only a single colon counts as one.
  bool has_port =
      colon != std::string::npos && (bracket == std::string::npos ? text.find(':') == colon : colon > bracket);
  if (!has_port) text += scheme == "https" ? ":443" : ":80";
  return text;
}

void actAs(http::Request& request, const Credential& credential) {
  request.SetAttribute(std::string(kActorAttribute), credential.actor);
  request.SetAttribute(std::string(kScopeAttribute), std::string(ScopeName(credential.scope)));
}

bool changesState(const http::Request& request) { return request.method() != "GET" && request.method() != "HEAD"; }

// Holds one of the few bcrypt slots for a scope.
class CheckSlot {
 public:
  // Blocks until a slot is free; the destructor returns it on every way out of the scope.
  explicit CheckSlot(CheckSlots& slots) : slots_(slots) { slots_.Enter(); }
  ~CheckSlot() { slots_.Leave(); }
  // A copy would call Leave twice for one Enter and so raise the limit.
  CheckSlot(const CheckSlot&) = delete;
  CheckSlot& operator=(const CheckSlot&) = delete;

 private:
  CheckSlots& slots_;
};

}  // namespace

bool Authenticator::IsCrossOrigin(const http::Request& request) {
  // A request without an Origin header is not counted as cross-origin.
  if (!changesState(request) || !request.headers().Has("Origin")) return false;
  std::string origin = request.Header("Origin");
  std::string scheme = request.secure() ? "https" : "http";
  std::size_t separator = origin.find("://");
  if (separator == std::string::npos) return true;  // "null" and other opaque origins
  std::string origin_scheme = lowerCase(std::string_view(origin).substr(0, separator));
  if (origin_scheme != scheme) return true;
  std::string_view origin_host = std::string_view(origin).substr(separator + 3);
  // An Origin is scheme, host and optional port with no path, so a slash here means it is
  // malformed.
  if (origin_host.empty() || origin_host.find('/') != std::string_view::npos) return true;
  std::string host = request.Header("Host");
  // With no Host there is nothing to compare against, so the request counts as cross-origin.
  if (host.empty()) return true;
  return withPort(origin_host, scheme) != withPort(host, scheme);
}

Authenticator::Authenticator(std::string api_key, std::string passphrase_hash, std::shared_ptr<SessionStore> sessions,
                             AuthOptions options)
    : credentials_(std::make_shared<CredentialStore>(std::move(api_key), std::move(passphrase_hash),
                                                     options.settings_path, std::move(options.token_clock))),
      sessions_(std::move(sessions)),
      limiter_(std::make_shared<LoginRateLimiter>(options.rate_limit_per_minute, options.rate_limit_burst,
                                                  std::move(options.clock))),
      check_slots_(std::make_shared<CheckSlots>(options.check_slots == 0 ? DefaultCheckSlots() : options.check_slots)) {
}

namespace {

// Split at the first space: the rest, spaces and all, is the key.
std::optional<std::string> bearerSecret(const http::Request& request) {
  std::string header = request.Header("Authorization");
  std::size_t space = header.find(' ');
  if (header.empty() || space == std::string::npos) return std::nullopt;
  if (std::string_view(header).substr(0, space) != kBearerScheme) return std::nullopt;
  return header.substr(space + 1);
}

}  // namespace

bool Authenticator::HasBearerKey(const http::Request& request) const {
  std::optional<std::string> secret = bearerSecret(request);
  return secret && credentials_->IsAPIKey(*secret);
}

std::optional<Credential> Authenticator::BearerCredential(const http::Request& request) const {
  std::optional<std::string> secret = bearerSecret(request);
  if (!secret) return std::nullopt;
  return credentials_->IdentifyBearer(*secret);
}

bool Authenticator::MayReadMetrics(const http::Request& request) const {
  std::optional<Credential> credential = BearerCredential(request);
  return credential && ScopeAllows(credential->scope, Scope::kRead);
}

bool Authenticator::HasValidSession(const http::Request& request) const {
  std::optional<std::string> cookie = request.Cookie(kSessionCookie);
  return cookie && sessions_->IsValid(*cookie);
}

http::Middleware Authenticator::AuthMiddleware() const {
  return [this](http::Handler next) -> http::Handler {
    return [this, next = std::move(next)](http::Request& request, http::Reply& reply) {
      if (std::optional<Credential> credential = BearerCredential(request)) {
        actAs(request, *credential);
        return next(request, reply);
      }
      if (HasValidSession(request)) {
        if (IsCrossOrigin(request)) return SendPlainError(reply, kCrossOriginText, Refusal::kForbidden);
        actAs(request, Credential{Scope::kAdmin, "session"});
        return next(request, reply);
      }
      SendPlainError(reply, kAuthRequiredText, Refusal::kUnauthenticated);
    };
  };
}

http::Middleware Authenticator::WebAuthMiddleware() const {
  return [this](http::Handler next) -> http::Handler {
    return [this, next = std::move(next)](http::Request& request, http::Reply& reply) {
      if (request.method() == "POST" && request.path() == "/logout") return handleLogout(request, reply);
      if (HasValidSession(request)) {
        if (IsCrossOrigin(request)) return SendPlainError(reply, kCrossOriginText, Refusal::kForbidden);
        return next(request, reply);
      }
      if (request.method() == "POST" && request.path() == "/login") {
        // Another site's form would spend this address's attempts.
        if (IsCrossOrigin(request)) return SendPlainError(reply, kCrossOriginText, Refusal::kForbidden);
        return handleLogin(request, reply);
      }
      ShowLoginForm(reply, false);
    };
  };
}

// bcrypt takes ~240 ms here, on this connection's own thread, in one of the
// few check slots, with no lock held. An attempt takes a token of its
// address first (none left: 429 without any check); a success gives it back.
void Authenticator::handleLogin(http::Request& request, http::Reply& reply) const {
  std::string address = RateLimitKey(ClientAddress(request.remote_address()));
  if (!limiter_->TryAcquire(address))
    return ShowLoginPage(reply, kTooManyAttemptsText, StatusFor(Refusal::kTooManyRequests));
  if (!request.ReadBody()) {  // the HTTP layer answers (too large, or malformed)
    limiter_->Refund(address);
    return;
  }
  core::Result<http::Values> form = request.Form();
  if (!form) {
    limiter_->Refund(address);
    return SendPlainError(reply, "Invalid form data", Refusal::kInvalid);
  }
  bool valid = false;
  {
    CheckSlot slot(*check_slots_);
    valid = ValidatePassphrase(form->Get("passphrase"), credentials_->passphrase_hash());
  }
  if (!valid) return ShowLoginForm(reply, true);
  limiter_->Refund(address);
  core::Result<std::string> session = sessions_->Create();
  if (!session) {
    const Outcome failed = PlainError(session.error(), "Failed to create session");
    failed.WriteTo(reply);
    if (const std::string cause = failed.cause(); !cause.empty()) LogRequestFailure("POST /login", "", cause);
    return;
  }
  reply.AddHeader("Set-Cookie", SessionCookieHeader(*session, request.secure()));
  reply.Redirect("/", 303);
}

Authenticator::PassphraseCheck Authenticator::CheckPassphraseAttempt(const http::Request& request,
                                                                     std::string_view passphrase) const {
  std::string address = RateLimitKey(ClientAddress(request.remote_address()));
  if (!limiter_->TryAcquire(address)) return PassphraseCheck::kLimited;
  bool valid = false;
  {
    CheckSlot slot(*check_slots_);
    valid = ValidatePassphrase(passphrase, credentials_->passphrase_hash());
  }
  if (!valid) return PassphraseCheck::kWrong;
  limiter_->Refund(address);
  return PassphraseCheck::kMatches;
}

void Authenticator::handleLogout(http::Request& request, http::Reply& reply) const {
  std::optional<std::string> cookie = request.Cookie(kSessionCookie);
  if (cookie && sessions_->IsValid(*cookie)) {
    if (IsCrossOrigin(request)) return SendPlainError(reply, kCrossOriginText, Refusal::kForbidden);
    sessions_->Remove(*cookie);
  }
  reply.AddHeader("Set-Cookie", ExpiredSessionCookieHeader(request.secure()));
  reply.Redirect("/", 303);
}

namespace {

// Builds both the login cookie and the removing one, because a browser replaces a cookie only when
// name and path agree. HttpOnly hides the value from page scripts.
std::string cookieHeader(std::string_view value, std::string_view max_age, bool secure) {
  std::string header(kSessionCookie);
  header.append("=").append(value).append("; Path=/; Max-Age=").append(max_age);
  header.append("; HttpOnly; SameSite=Lax");
  if (secure) header.append("; Secure");
  return header;
}

}  // namespace

std::string SessionCookieHeader(std::string_view session_id, bool secure) {
  // 86400 seconds is 24 hours.
  return cookieHeader(session_id, "86400", secure);
}

std::string ExpiredSessionCookieHeader(bool secure) { return cookieHeader("", "0", secure); }

}  // namespace tovik::server
