#pragma once

// Named API tokens as the settings file keeps them: the "tokens" list, one
// object per token with its name, scope, the SHA-256 digest of its secret
// (never the secret), and its creation, expiry and last-use times (RFC 3339
// UTC text; "expires" and "last_used" null when unset).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "server/access/scope.h"
#include "server/access/token_records.h"

namespace tovik::server {

// Seconds since the Unix epoch; injectable for expiry tests.
using AccessClock = std::function<std::int64_t()>;
std::int64_t SystemAccessSeconds();

struct NamedToken {
  std::string name;
  Scope scope = Scope::kRead;
  std::string digest;  // lower-case hexadecimal SHA-256 of the secret
  std::int64_t created = 0;
  std::int64_t expires = 0;    // 0: never
  std::int64_t last_used = 0;  // 0: never used

  bool ExpiredAt(std::int64_t now) const { return expires != 0 && now >= expires; }
};

inline constexpr std::string_view kTokenPrefix = "tvk_";

// "tvk_" followed by 40 characters of the RFC 4648 base32 alphabet (200
// random bits).
core::Result<std::string> NewTokenSecret();
std::string TokenDigest(std::string_view secret);

// 1 to 64 characters of letters, digits, '.', '_' and '-'.
core::Status CheckTokenName(std::string_view name);

// "2027-01-03T23:59:00Z"; and back (nullopt-like 0 for anything else).
std::string RFC3339(std::int64_t seconds);
std::int64_t ParseRFC3339(std::string_view text);

// The usable entries of "tokens" (entries of another shape are skipped).
std::vector<NamedToken> TokensOf(const nlohmann::ordered_json& document);
// The entry as stored in the settings file.
nlohmann::ordered_json StoredTokenJSON(const NamedToken& token);
// The entry as the API shows it: name, scope, created, expires, lastUsed.
TokenReply TokenReplyOf(const NamedToken& token);

}  // namespace tovik::server
