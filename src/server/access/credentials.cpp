#include "server/access/credentials.h"

#include "config/settings_document.h"
#include "core/secure_random.h"
#include "server/access/access_file.h"

namespace tovik::server {

namespace {

constexpr auto kCheckInterval = std::chrono::milliseconds(200);
// A token's last use is written to the settings file at most this often.
constexpr std::int64_t kLastUseStoreSeconds = 60;

std::atomic<std::uint64_t> next_store_id{1};

struct APIKeyCopy {
  std::uint64_t store = 0;
  std::uint64_t generation = 0;
  std::string key;
};
thread_local APIKeyCopy api_key_copy;

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

CredentialStore::CredentialStore(std::string api_key, std::string passphrase_hash, std::string settings_path,
                                 AccessClock clock)
    : settings_path_(std::move(settings_path)),
      clock_(clock ? std::move(clock) : AccessClock(SystemAccessSeconds)),
      api_key_(std::move(api_key)),
      passphrase_hash_(std::move(passphrase_hash)),
      id_(next_store_id.fetch_add(1, std::memory_order_relaxed)) {
  std::lock_guard lock(mu_);
  if (!settings_path_.empty()) readFileLocked();
}

void CredentialStore::Reload() {
  std::lock_guard lock(mu_);
  if (!settings_path_.empty()) readFileLocked();
}

// The check of the file's time without the lock; the lock only when due.
void CredentialStore::refreshIfDue() {
  if (settings_path_.empty()) return;
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  if (now - std::chrono::steady_clock::duration(checked_.load(std::memory_order_relaxed)) < kCheckInterval) return;
  std::lock_guard lock(mu_);
  refreshIfDueLocked();
}

void CredentialStore::refreshIfDueLocked() {
  if (settings_path_.empty()) return;
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  if (now - std::chrono::steady_clock::duration(checked_.load(std::memory_order_relaxed)) < kCheckInterval) return;
  checked_.store(now.count(), std::memory_order_relaxed);
  struct stat current {};
  if (::stat(settings_path_.c_str(), &current) != 0 || sameFile(current, identity_)) return;
  readFileLocked();
}

// A file that cannot be read or parsed keeps the credentials as they were.
void CredentialStore::readFileLocked() {
  checked_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  struct stat current {};
  if (::stat(settings_path_.c_str(), &current) != 0) return;
  auto document = config::ReadSettingsDocument(settings_path_);
  if (!document) return;
  identity_ = current;
  std::string key = config::APIKeyOf(*document);
  if (!key.empty() && key != api_key_) {
    api_key_ = std::move(key);
    key_generation_.fetch_add(1, std::memory_order_release);
  }
  passphrase_hash_ = config::PassphraseHashOf(*document);
  tokens_ = TokensOf(*document);
}

// A copy changed meanwhile is taken at the next call: the key as it was a
// moment before.
const std::string& CredentialStore::apiKeyCopy() {
  refreshIfDue();
  const std::uint64_t generation = key_generation_.load(std::memory_order_acquire);
  if (api_key_copy.store != id_ || api_key_copy.generation != generation) {
    std::lock_guard lock(mu_);
    api_key_copy.store = id_;
    api_key_copy.generation = key_generation_.load(std::memory_order_relaxed);
    api_key_copy.key = api_key_;
  }
  return api_key_copy.key;
}

bool CredentialStore::IsAPIKey(std::string_view secret) {
  const std::string& key = apiKeyCopy();
  return !key.empty() && core::SecretsEqual(secret, key);
}

std::optional<Credential> CredentialStore::IdentifyBearer(std::string_view secret) {
  if (IsAPIKey(secret)) return Credential{Scope::kAdmin, "api-key"};
  if (!secret.starts_with(kTokenPrefix)) return std::nullopt;
  std::lock_guard lock(mu_);
  refreshIfDueLocked();
  std::string digest = TokenDigest(secret);
  std::int64_t now = clock_();
  for (const NamedToken& token : tokens_) {
    if (!core::SecretsEqual(digest, token.digest) || token.ExpiredAt(now)) continue;
    Credential credential{token.scope, "token:" + token.name};
    std::string name = token.name;  // the store below reads the list anew
    last_used_[name] = now;
    storeLastUseLocked(name, now);
    return credential;
  }
  return std::nullopt;
}

// The write holds the editors' lock of the file, not this store's readers
// for long: at most once a minute per token.
void CredentialStore::storeLastUseLocked(const std::string& name, std::int64_t now) {
  if (settings_path_.empty()) return;
  auto stored = last_stored_.find(name);
  if (stored != last_stored_.end() && now - stored->second < kLastUseStoreSeconds) return;
  last_stored_[name] = now;
  if (StoreTokensLastUsed(settings_path_, {{name, now}})) readFileLocked();
}

std::string CredentialStore::api_key() { return apiKeyCopy(); }

std::string CredentialStore::passphrase_hash() {
  std::lock_guard lock(mu_);
  refreshIfDueLocked();
  return passphrase_hash_;
}

std::vector<NamedToken> CredentialStore::Tokens() {
  std::lock_guard lock(mu_);
  refreshIfDueLocked();
  std::vector<NamedToken> tokens = tokens_;
  for (NamedToken& token : tokens) {
    auto used = last_used_.find(token.name);
    if (used != last_used_.end() && used->second > token.last_used) token.last_used = used->second;
  }
  return tokens;
}

}  // namespace tovik::server
