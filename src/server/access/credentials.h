#pragma once

// The secrets the server accepts, kept in step with the settings file: the
// API key, the passphrase hash and the named tokens. The file is looked at
// again (one stat) at most every 200 ms and read again when it changed, so a
// token made or revoked and a key rotated by the command line count within a
// second; the server's own changes call Reload. Safe for concurrent use (one
// lock, held only for lookups and swaps).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "server/access/named_tokens.h"
#include "server/access/scope.h"

namespace tovik::server {

struct Credential {
  Scope scope = Scope::kAdmin;
  std::string actor;  // "session", "api-key", "token:NAME"
};

class CredentialStore {
 public:
  // `settings_path` "" for fixed credentials (no file behind them).
  CredentialStore(std::string api_key, std::string passphrase_hash, std::string settings_path = "",
                  AccessClock clock = {});

  // The credential of a bearer secret: the API key, or a named token that
  // has not expired (whose last use is then recorded).
  std::optional<Credential> IdentifyBearer(std::string_view secret);
  bool IsAPIKey(std::string_view secret);

  std::string api_key();
  std::string passphrase_hash();
  // The tokens with their last use as this server saw it.
  std::vector<NamedToken> Tokens();
  const std::string& settings_path() const { return settings_path_; }
  std::int64_t Now() const { return clock_(); }

  // Reads the file now.
  void Reload();

 private:
  void refreshIfDue();
  void refreshIfDueLocked();
  // This thread's copy of the API key (requests check it without the lock).
  const std::string& apiKeyCopy();
  void readFileLocked();
  void storeLastUseLocked(const std::string& name, std::int64_t now);

  const std::string settings_path_;
  const AccessClock clock_;
  std::mutex mu_;
  std::string api_key_;
  std::string passphrase_hash_;
  std::vector<NamedToken> tokens_;
  std::map<std::string, std::int64_t> last_used_;    // seen by this server
  std::map<std::string, std::int64_t> last_stored_;  // last use last written to the file
  // When the file was last looked at (steady clock ticks), read without the lock.
  std::atomic<std::chrono::steady_clock::rep> checked_{0};
  // Counts the changes of api_key_, for the threads' copies.
  std::atomic<std::uint64_t> key_generation_{1};
  const std::uint64_t id_;  // tells stores apart for the threads' copies
  struct stat identity_ {};
};

}  // namespace tovik::server
