#pragma once

// The web UI passphrase set-up of `tovik serve`: from the flag, from the
// terminal, or the hash already stored.

#include <string>

#include "config/config.h"
#include "core/result.h"

namespace tovik::cmd {

inline constexpr std::size_t kMinTypedPassphraseBytes = 8;

struct PassphraseFlags {
  std::string passphrase;  // empty counts as not given
  bool set_passphrase = false;
};

// Chooses the first case that applies: the flag's text; the prompt when asked
// for; nothing when a hash is stored; else the first-time prompt. A new
// passphrase is hashed into config.Security.PassphraseHash and saved.
core::Status HandlePassphraseSetup(config::Config& config, const PassphraseFlags& flags);

// bcrypt, cost 12. Ends the process with the fatal log line "Failed to hash
// passphrase: <error>" when hashing fails (a passphrase over 72 bytes).
std::string HashPassphrase(const std::string& passphrase);

// Creates HOME/.tovik (mode 0755) and writes the settings with SaveConfig,
// keeping a stored "api_key"; logs "Config saved".
core::Status SaveConfig(const config::Config& config);

}  // namespace tovik::cmd
