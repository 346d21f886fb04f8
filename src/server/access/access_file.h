#pragma once

// Changes to the access entries of the settings file (named tokens, the API
// key, the passphrase hash), made by the commands and the server alike: read,
// change, write atomically, all under an exclusive lock of
// "<settings file>.lock", so two editors never lose each other's change. A
// missing settings file starts from the defaults with a new API key.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "server/access/named_tokens.h"

namespace tovik::server {

struct CreatedToken {
  NamedToken token;
  std::string secret;  // shown once, never stored
};

// A new token; `expires_in_days` 0 for one that never expires. Errors:
// invalid-argument for a bad name or day count, conflict "token already
// exists: NAME".
core::Result<CreatedToken> CreateNamedToken(const std::string& path, std::string_view name, Scope scope,
                                            std::int64_t expires_in_days, std::int64_t now);
// Not-found "token not found: NAME" when there is none of that name.
core::Status RevokeNamedToken(const std::string& path, std::string_view name);
std::vector<NamedToken> ReadNamedTokens(const std::string& path);
// Records when tokens were last used (names no longer listed are skipped).
core::Status StoreTokensLastUsed(const std::string& path, const std::map<std::string, std::int64_t>& last_used);

// A new API key stored in place of the old one; the new key.
core::Result<std::string> RotateAPIKey(const std::string& path);
// "security"."passphrase_hash" = hash.
core::Status StorePassphraseHashLocked(const std::string& path, const std::string& hash);

}  // namespace tovik::server
