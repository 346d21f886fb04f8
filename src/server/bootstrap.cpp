#include "server/bootstrap.h"

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "config/settings_document.h"
#include "config/settings_file.h"
#include "core/secure_random.h"
#include "logger/logger.h"

namespace tovik::server {

namespace {

core::Status storeNewKey(nlohmann::ordered_json& document, Credentials& credentials, const std::string& path) {
  core::Result<std::string> key = GenerateAPIKey();
  if (!key) return key.error();
  credentials.api_key = *key;
  document["api_key"] = credentials.api_key;
  core::Status written = config::WriteSettingsFile(path, config::EncodeSettingsDocument(document));
  if (!written) logger::Error("Failed to save config file", {{"error", written.error().message()}, {"path", path}});
  return {};
}

core::Result<Credentials> fromDocument(nlohmann::ordered_json document, const std::string& path) {
  Credentials credentials{config::APIKeyOf(document), config::PassphraseHashOf(document)};
  logger::Info("Loaded config from file");
  if (credentials.api_key.empty()) {
    if (core::Status stored = storeNewKey(document, credentials, path); !stored) return stored.error();
  }
  return credentials;
}

// Used for the log line only. Each level's type is checked first because get<std::string> throws
// on a value that is not a string; a missing or mistyped entry gives "".
std::string bindAddressOf(const nlohmann::ordered_json& document) {
  auto server = document.find("server");
  if (server == document.end() || !server->is_object()) return "";
  auto host = server->find("host");
  return host != server->end() && host->is_string() ? host->get<std::string>() : "";
}

core::Result<Credentials> writeDefaultDocument(const std::string& path) {
  core::Result<std::string> key = GenerateAPIKey();
  if (!key) return key.error();
  Credentials credentials{*key, ""};
  nlohmann::ordered_json document = config::DefaultDocument(credentials.api_key, credentials.passphrase_hash);
  std::string directory = std::filesystem::path(path).parent_path().string();
  if (core::Status made = config::CreateSettingsDirectory(directory); !made) {
    logger::Error("Failed to create config directory", {{"error", made.error().message()}, {"path", directory}});
    return credentials;
  }
  core::Status written = config::WriteSettingsFile(path, config::EncodeSettingsDocument(document));
  if (!written) {
    logger::Error("Failed to save config file", {{"error", written.error().message()}, {"path", path}});
    return credentials;
  }
  logger::Info("Generated and saved new config file",
               {{"config_path", path}, {"bind_address", bindAddressOf(document)}});
  return credentials;
}

// A file that is not a JSON object keeps its content (and its passphrase
// hash) for repair.
core::Result<Credentials> keepDamagedFile(const core::Error& error, const std::string& path) {
  logger::Error("Failed to parse config file", {{"error", error.message()}, {"path", path}});
  core::Result<std::string> key = GenerateAPIKey();
  if (!key) return key.error();
  return Credentials{*key, ""};
}

}  // namespace

core::Result<std::string> GenerateAPIKey() {
  core::Result<std::string> key = core::RandomHex(32);
  if (!key) return key.error().Wrap("Failed to generate cryptographically secure API key");
  return key;
}

core::Result<Credentials> LoadOrGenerateConfig(const std::string& path) {
  core::Result<std::optional<std::string>> content = config::ReadSettingsFile(path);
  if (!content || !content->has_value()) return writeDefaultDocument(path);
  core::Result<nlohmann::ordered_json> document = config::ParseSettingsDocument(**content);
  if (!document) return keepDamagedFile(document.error(), path);
  return fromDocument(std::move(*document), path);
}

}  // namespace tovik::server
