#include "cmd/passphrase_setup.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "cmd/output/log_line.h"
#include "cmd/serve_settings.h"
#include "cmd/terminal.h"
#include "config/environment.h"
#include "config/settings_document.h"
#include "config/settings_file.h"
#include "core/system_error_text.h"
#include "logger/logger.h"
#include "server/passphrase.h"

namespace tovik::cmd {

namespace {

// Stores the hash of a new passphrase; logs `done` on success.
core::Status storePassphrase(config::Config& config, const std::string& passphrase, const char* done) {
  if (core::Status allowed = CheckPassphraseRules(passphrase); !allowed) return allowed;
  std::string hash = HashPassphrase(passphrase);
  // Saving comes first, so a failed write leaves the old hash in the config in memory.
  if (core::Status saved = StorePassphraseHash(hash); !saved) return saved.error().Wrap("failed to save config");
  config.Security.PassphraseHash = std::move(hash);
  logger::Info(done);
  return {};
}

core::Status promptPassphrase(config::Config& config, const char* heading, const char* done) {
  // The prompt has no line end, so it needs the flush to be visible before the read blocks.
  std::cout << heading << "\n"
            << "Enter passphrase: " << std::flush;
  core::Result<std::string> typed = ReadSecretLine(STDIN_FILENO);
  if (!typed) return typed.error().Wrap("failed to read password");
  // An early check, made again in storePassphrase, which also serves sources that do not come
  // through here.
  if (core::Status allowed = CheckPassphraseRules(*typed); !allowed) return allowed;
  std::cout << "\n" << std::flush;
  return storePassphrase(config, *typed, done);
}

}  // namespace

core::Result<std::string> ReadPassphraseFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return core::PathError("open", path, errno).Wrap("failed to read passphrase file");
  std::string text(4096, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (file.bad()) return core::Error("failed to read passphrase file: read " + path);
  text.resize(static_cast<std::size_t>(file.gcount()));
  std::size_t end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

core::Status CheckPassphraseRules(std::string_view passphrase) { return server::CheckNewPassphrase(passphrase); }

core::Status HandlePassphraseSetup(config::Config& config, const PassphraseFlags& flags) {
  if (!flags.passphrase.empty()) {
    logger::Warn(
        "The --passphrase flag is visible to other local users in the process list; "
        "prefer --passphrase-file, TOVIK_PASSPHRASE or --set-passphrase");
    return storePassphrase(config, flags.passphrase, "Passphrase updated via flag");
  }
  if (!flags.passphrase_file.empty()) {
    core::Result<std::string> read = ReadPassphraseFile(flags.passphrase_file);
    if (!read) return read.error();
    return storePassphrase(config, *read, "Passphrase updated via file");
  }
  if (flags.set_passphrase) {
    return promptPassphrase(config, "🔐 Setting up web UI passphrase...", "Passphrase set interactively");
  }
  if (!flags.environment_passphrase.empty()) {
    if (core::Status allowed = CheckPassphraseRules(flags.environment_passphrase); !allowed) return allowed;
    if (server::ValidatePassphrase(flags.environment_passphrase, config.Security.PassphraseHash)) return {};
    return storePassphrase(config, flags.environment_passphrase, "Passphrase updated via environment");
  }
  if (!config.Security.PassphraseHash.empty()) return {};
  if (NobodyToAskForPassphrase()) return {};
  return promptPassphrase(config, "🔐 No web UI passphrase set. Let's set one up for security.",
                          "Initial passphrase set");
}

std::string HashPassphrase(const std::string& passphrase) {
  core::Result<std::string> hashed = server::HashPassphrase(passphrase);
  // Fatal does not return, so the dereference below is reached just with a value.
  if (!hashed) output::Fatal("Failed to hash passphrase: " + hashed.error().message());
  return *hashed;
}

core::Status StorePassphraseHash(const std::string& hash) {
  std::string path = config::DefaultConfigPath();
  std::string directory = std::filesystem::path(path).parent_path().string();
  // The directory has to exist before the settings file can be written into it.
  if (core::Status made = config::CreateSettingsDirectory(directory); !made) {
    return made.error().Wrap("failed to create config directory");
  }
  // Passes this one setting alone, whereas SaveConfig below hands over the complete config.
  if (core::Status saved = config::StoreSettingValues(path, {{"security", "passphrase_hash", hash}}); !saved) {
    return saved.error().Wrap("failed to save config file");
  }
  // The log gets the length of the hash, not the hash itself.
  logger::Info("Config saved", {{"passphrase_hash_length", hash.size()}, {"config_path", path}});
  return {};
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
