#pragma once

// The web UI passphrase set-up of `tovik serve`: from the flag, a file, the
// terminal, the environment, or the hash already stored.

#include <string>
#include <string_view>

#include "config/config.h"
#include "core/result.h"

namespace tovik::cmd {

inline constexpr std::size_t kMinTypedPassphraseBytes = 8;
inline constexpr std::size_t kMaxPassphraseBytes = 72;  // what bcrypt reads
inline constexpr const char* kPassphraseEnvironment = "TOVIK_PASSPHRASE";

struct PassphraseFlags {
  std::string passphrase;  // empty counts as not given
  bool set_passphrase = false;
  std::string passphrase_file;         // empty counts as not given
  std::string environment_passphrase;  // TOVIK_PASSPHRASE; empty counts as not set
};

// Every way of giving a passphrase obeys the same rules: 8 to 72 bytes, no NUL.
core::Status CheckPassphraseRules(std::string_view passphrase);

// Chooses the first case that applies: the flag's text (with a warning that
// other local users can read it); the file's first line; the prompt when
// asked for; TOVIK_PASSPHRASE (stored only when the stored hash does not
// already match it); nothing when a hash is stored; nothing either under a
// service manager without a terminal (NobodyToAskForPassphrase: every login
// is then refused); else the first-time prompt. A new passphrase is hashed into config.Security.PassphraseHash and
// stored.
core::Status HandlePassphraseSetup(config::Config& config, const PassphraseFlags& flags);

// The file's first line (without its line end); the rest is ignored, and
// only the first 4 KiB are read.
core::Result<std::string> ReadPassphraseFile(const std::string& path);

// bcrypt, cost 12. Ends the process with the fatal log line "Failed to hash
// passphrase: <error>" when hashing fails (a passphrase over 72 bytes).
std::string HashPassphrase(const std::string& passphrase);

// Creates HOME/.tovik (mode 0755) and writes the settings with SaveConfig,
// keeping a stored "api_key"; logs "Config saved".
core::Status SaveConfig(const config::Config& config);

// Creates HOME/.tovik (mode 0755) and stores only "security"."passphrase_hash"
// in the settings file as it is on disk; logs "Config saved".
core::Status StorePassphraseHash(const std::string& hash);

}  // namespace tovik::cmd
