#include "server/access/named_tokens.h"

#include <ctime>

#include "core/secure_random.h"
#include "server/passphrase.h"

namespace tovik::server {

namespace {

constexpr std::string_view kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::size_t kSecretCharacters = 40;

bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

nlohmann::ordered_json timeOrNull(std::int64_t seconds) {
  return seconds == 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(RFC3339(seconds));
}

std::int64_t timeOf(const nlohmann::ordered_json& entry, const char* key) {
  auto found = entry.find(key);
  return found != entry.end() && found->is_string() ? ParseRFC3339(found->get<std::string>()) : 0;
}

std::string textOf(const nlohmann::ordered_json& entry, const char* key) {
  auto found = entry.find(key);
  return found != entry.end() && found->is_string() ? found->get<std::string>() : "";
}

}  // namespace

std::int64_t SystemAccessSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

core::Result<std::string> NewTokenSecret() {
  unsigned char bytes[kSecretCharacters];
  if (core::Status filled = core::FillRandom(bytes, sizeof(bytes)); !filled) return filled.error();
  std::string secret(kTokenPrefix);
  // 256 is a multiple of 32: each byte gives one unbiased character.
  for (unsigned char byte : bytes) secret.push_back(kBase32Alphabet[byte % 32]);
  return secret;
}

std::string TokenDigest(std::string_view secret) { return SHA256Hex(secret); }

core::Status CheckTokenName(std::string_view name) {
  if (name.empty()) return core::Error("token name is required", core::ErrorKind::kInvalidArgument);
  if (name.size() > 64) return core::Error("token name is too long", core::ErrorKind::kInvalidArgument);
  for (char c : name) {
    if (!isNameCharacter(c)) {
      return core::Error("token name may hold only letters, digits, '.', '_' and '-'",
                         core::ErrorKind::kInvalidArgument);
    }
  }
  return {};
}

std::string RFC3339(std::int64_t seconds) {
  std::time_t when = static_cast<std::time_t>(seconds);
  std::tm parts{};
  ::gmtime_r(&when, &parts);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::int64_t ParseRFC3339(std::string_view text) {
  std::tm parts{};
  std::string copy(text);
  const char* end = ::strptime(copy.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  if (end == nullptr || *end != '\0') return 0;
  return static_cast<std::int64_t>(::timegm(&parts));
}

std::vector<NamedToken> TokensOf(const nlohmann::ordered_json& document) {
  std::vector<NamedToken> tokens;
  auto list = document.find("tokens");
  if (list == document.end() || !list->is_array()) return tokens;
  for (const auto& entry : *list) {
    if (!entry.is_object()) continue;
    NamedToken token{textOf(entry, "name"),    Scope::kRead,
                     textOf(entry, "digest"),  timeOf(entry, "created"),
                     timeOf(entry, "expires"), timeOf(entry, "last_used")};
    std::optional<Scope> scope = ParseScope(textOf(entry, "scope"));
    if (token.name.empty() || token.digest.size() != 64 || !scope) continue;
    token.scope = *scope;
    tokens.push_back(std::move(token));
  }
  return tokens;
}

nlohmann::ordered_json StoredTokenJSON(const NamedToken& token) {
  return {{"name", token.name},
          {"scope", ScopeName(token.scope)},
          {"digest", token.digest},
          {"created", RFC3339(token.created)},
          {"expires", timeOrNull(token.expires)},
          {"last_used", timeOrNull(token.last_used)}};
}

TokenReply TokenReplyOf(const NamedToken& token) {
  auto timeOrNone = [](std::int64_t seconds) {
    return seconds == 0 ? std::nullopt : std::optional<std::string>(RFC3339(seconds));
  };
  return {.Name = token.name,
          .Scope = std::string(ScopeName(token.scope)),
          .Created = RFC3339(token.created),
          .Expires = timeOrNone(token.expires),
          .LastUsed = timeOrNone(token.last_used)};
}

}  // namespace tovik::server
