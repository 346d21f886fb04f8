#include "cmd/passphrase_setup.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "cmd/output/log_line.h"
#include "cmd/terminal.h"
#include "config/environment.h"
#include "config/settings_file.h"
#include "logger/logger.h"
#include "server/passphrase.h"

namespace tovik::cmd {

namespace {

// Stores the hash of a new passphrase and saves; logs `done` on success.
core::Status storePassphrase(config::Config& config, const std::string& passphrase, const char* done) {
  config.Security.PassphraseHash = HashPassphrase(passphrase);
  if (core::Status saved = SaveConfig(config); !saved) return saved.error().Wrap("failed to save config");
  logger::Info(done);
  return {};
}

core::Status promptPassphrase(config::Config& config, const char* heading, const char* done) {
  std::cout << heading << "\n"
            << "Enter passphrase: " << std::flush;
  core::Result<std::string> typed = ReadSecretLine(STDIN_FILENO);
  if (!typed) return typed.error().Wrap("failed to read password");
  if (typed->size() < kMinTypedPassphraseBytes) return core::Error("passphrase must be at least 8 characters");
  std::cout << "\n" << std::flush;
  return storePassphrase(config, *typed, done);
}

}  // namespace

core::Status HandlePassphraseSetup(config::Config& config, const PassphraseFlags& flags) {
  if (!flags.passphrase.empty()) return storePassphrase(config, flags.passphrase, "Passphrase updated via flag");
  if (flags.set_passphrase) {
    return promptPassphrase(config, "🔐 Setting up web UI passphrase...", "Passphrase set interactively");
  }
  if (!config.Security.PassphraseHash.empty()) return {};
  return promptPassphrase(config, "🔐 No web UI passphrase set. Let's set one up for security.",
                          "Initial passphrase set");
}

std::string HashPassphrase(const std::string& passphrase) {
  core::Result<std::string> hashed = server::HashPassphrase(passphrase);
  if (!hashed) output::Fatal("Failed to hash passphrase: " + hashed.error().message());
  return *hashed;
}

core::Status SaveConfig(const config::Config& config) {
  std::string path = config::DefaultConfigPath();
  std::string directory = std::filesystem::path(path).parent_path().string();
  if (core::Status made = config::CreateSettingsDirectory(directory); !made) {
    return made.error().Wrap("failed to create config directory");
  }
  if (core::Status saved = config::SaveConfig(config, path); !saved)
    return saved.error().Wrap("failed to save config file");
  logger::Info("Config saved",
               {{"passphrase_hash_length", config.Security.PassphraseHash.size()}, {"config_path", path}});
  return {};
}

}  // namespace tovik::cmd
