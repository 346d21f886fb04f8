#pragma once

// The web UI passphrase: bcrypt hashing (cost 12) and the check of a typed
// passphrase against the stored hash.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tovik::server {

inline constexpr int kBcryptCost = 12;
// bcrypt reads at most this many bytes; longer passphrases are refused rather
// than silently truncated.
inline constexpr std::size_t kMaxPassphraseBytes = 72;

// The rules for a new passphrase: 8 to 72 bytes, no NUL ("passphrase must
// be at least 8 characters", "passphrase must be at most 72 bytes",
// "passphrase must not contain NUL bytes").
core::Status CheckNewPassphrase(std::string_view passphrase);

// The standard "$2b$12$..." hash text of the passphrase. Fails for a
// passphrase longer than 72 bytes or one holding a NUL byte.
core::Result<std::string> HashPassphrase(std::string_view passphrase, int cost = kBcryptCost);

// Lower-case hexadecimal SHA-256 digest of the bytes.
std::string SHA256Hex(std::string_view text);

// Whether the passphrase matches the stored hash: an empty passphrase never
// does; a 64-character hash is the lower-case hexadecimal SHA-256 digest of
// the passphrase (compared in constant time), any other hash is bcrypt (an
// invalid or empty one matches nothing). Takes ~240 ms for a cost-12 hash.
bool ValidatePassphrase(std::string_view passphrase, std::string_view stored_hash);

}  // namespace tovik::server
