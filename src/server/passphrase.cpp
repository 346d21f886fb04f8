#include "server/passphrase.h"

#include <crypt.h>
#include <openssl/sha.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/secure_random.h"

namespace tovik::server {

namespace {

// A digest of 32 bytes at two digits each. A bcrypt hash text has 60 characters, so the two forms
// cannot be confused by length.
constexpr std::size_t kSHA256HexLength = 64;

// crypt_rn wants a C string: a NUL inside would cut the passphrase short.
bool hashableText(std::string_view passphrase) {
  return passphrase.size() <= kMaxPassphraseBytes && passphrase.find('\0') == std::string_view::npos;
}

// The hash of the passphrase under the setting (a salt or a whole hash);
// empty when crypt refuses the setting.
std::string cryptText(const std::string& passphrase, const std::string& setting) {
  // On the heap because crypt_data takes tens of kilobytes, a lot for a thread's stack.
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* hashed = crypt_rn(passphrase.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  // Failure may come back as a null pointer or as a text starting with '*', which no valid hash
  // does.
  if (hashed == nullptr || hashed[0] == '*') return {};
  return hashed;
}

bool bcryptMatches(std::string_view passphrase, std::string_view stored_hash) {
  if (!hashableText(passphrase) || stored_hash.find('\0') != std::string_view::npos) return false;
  // The stored hash carries its own cost and salt, so using it as the setting repeats the original
  // computation.
  std::string computed = cryptText(std::string(passphrase), std::string(stored_hash));
  // The empty check keeps a refused setting from counting as equal to an empty stored hash.
  return !computed.empty() && core::SecretsEqual(computed, stored_hash);
}

}  // namespace

core::Result<std::string> HashPassphrase(std::string_view passphrase, int cost) {
  if (passphrase.size() > kMaxPassphraseBytes) {
    return core::Error("bcrypt: password length exceeds 72 bytes");
  }
  if (passphrase.find('\0') != std::string_view::npos) return core::Error("bcrypt: password holds a NUL byte");
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  // The null pointer and zero length make the library draw the random salt bytes itself.
  if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, salt, sizeof salt) == nullptr) {
    return core::Error(std::string("bcrypt: make salt: ") + std::strerror(errno));
  }
  std::string hashed = cryptText(std::string(passphrase), salt);
  if (hashed.empty()) return core::Error("bcrypt: hashing failed");
  return hashed;
}

std::string SHA256Hex(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return core::HexText(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

bool ValidatePassphrase(std::string_view passphrase, std::string_view stored_hash) {
  if (passphrase.empty()) return false;
  if (stored_hash.size() != kSHA256HexLength) return bcryptMatches(passphrase, stored_hash);
  return core::SecretsEqual(SHA256Hex(passphrase), stored_hash);
}

core::Status CheckNewPassphrase(std::string_view passphrase) {
  if (passphrase.size() < 8) return core::Error("passphrase must be at least 8 characters");
  if (passphrase.size() > kMaxPassphraseBytes) return core::Error("passphrase must be at most 72 bytes");
  if (passphrase.find('\0') != std::string_view::npos) return core::Error("passphrase must not contain NUL bytes");
  return {};
}

}  // namespace tovik::server
