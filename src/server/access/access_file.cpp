#include "server/access/access_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "config/settings_document.h"
#include "config/settings_file.h"
#include "config/settings_lock.h"
#include "server/bootstrap.h"

namespace tovik::server {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kMaxExpiryDays = 36500;

core::Result<nlohmann::ordered_json> readDocument(const std::string& path) {
  auto content = config::ReadSettingsFile(path);
  if (!content) return content.error();
  if (!content->has_value()) {
    auto key = GenerateAPIKey();
    if (!key) return key.error();
    return config::DefaultDocument(*key, "");
  }
  auto document = config::ParseSettingsDocument(**content);
  if (!document) return document.error().Wrap("settings file " + path);
  return document;
}

// Runs the change on the document and writes it back, all under the lock.
core::Status editDocument(const std::string& path, const std::function<core::Status(nlohmann::ordered_json&)>& change) {
  config::SettingsEditLock lock(path);
  auto document = readDocument(path);
  if (!document) return document.error();
  if (core::Status changed = change(*document); !changed) return changed;
  return config::WriteSettingsFile(path, config::EncodeSettingsDocument(*document));
}

nlohmann::ordered_json& tokenList(nlohmann::ordered_json& document) {
  auto list = document.find("tokens");
  if (list == document.end() || !list->is_array()) document["tokens"] = nlohmann::ordered_json::array();
  return document["tokens"];
}

bool hasName(const nlohmann::ordered_json& entry, std::string_view name) {
  auto found = entry.is_object() ? entry.find("name") : entry.end();
  return entry.is_object() && found != entry.end() && found->is_string() && found->get<std::string>() == name;
}

}  // namespace

core::Result<CreatedToken> CreateNamedToken(const std::string& path, std::string_view name, Scope scope,
                                            std::int64_t expires_in_days, std::int64_t now) {
  if (core::Status valid = CheckTokenName(name); !valid) return valid.error();
  if (expires_in_days < 0 || expires_in_days > kMaxExpiryDays) {
    return core::Error("expiry must be 0 to 36500 days", core::ErrorKind::kInvalidArgument);
  }
  if (scope == Scope::kPublic) return core::Error("invalid token scope", core::ErrorKind::kInvalidArgument);
  auto secret = NewTokenSecret();
  if (!secret) return secret.error();
  CreatedToken created{{std::string(name), scope, TokenDigest(*secret), now,
                        expires_in_days == 0 ? 0 : now + expires_in_days * kSecondsPerDay, 0},
                       *secret};
  core::Status stored = editDocument(path, [&](nlohmann::ordered_json& document) -> core::Status {
    nlohmann::ordered_json& list = tokenList(document);
    for (const auto& entry : list) {
      if (hasName(entry, name)) {
        return core::Error("token already exists: " + std::string(name), core::ErrorKind::kConflict);
      }
    }
    list.push_back(StoredTokenJSON(created.token));
    return {};
  });
  if (!stored) return stored.error();
  return created;
}

core::Status RevokeNamedToken(const std::string& path, std::string_view name) {
  return editDocument(path, [&](nlohmann::ordered_json& document) -> core::Status {
    nlohmann::ordered_json& list = tokenList(document);
    auto found = std::find_if(list.begin(), list.end(), [&](const auto& entry) { return hasName(entry, name); });
    if (found == list.end()) return core::Error("token not found: " + std::string(name), core::ErrorKind::kNotFound);
    list.erase(found);
    return {};
  });
}

std::vector<NamedToken> ReadNamedTokens(const std::string& path) {
  auto document = config::ReadSettingsDocument(path);
  return document ? TokensOf(*document) : std::vector<NamedToken>{};
}

core::Status StoreTokensLastUsed(const std::string& path, const std::map<std::string, std::int64_t>& last_used) {
  return editDocument(path, [&](nlohmann::ordered_json& document) -> core::Status {
    for (auto& entry : tokenList(document)) {
      if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) continue;
      auto used = last_used.find(entry["name"].get<std::string>());
      if (used != last_used.end()) entry["last_used"] = RFC3339(used->second);
    }
    return {};
  });
}

core::Result<std::string> RotateAPIKey(const std::string& path) {
  core::Result<std::string> generated = GenerateAPIKey();
  if (!generated) return generated.error();
  const std::string key = *generated;
  core::Status stored = editDocument(path, [&](nlohmann::ordered_json& document) -> core::Status {
    document["api_key"] = key;
    return {};
  });
  if (!stored) return stored.error();
  return key;
}

core::Status StorePassphraseHashLocked(const std::string& path, const std::string& hash) {
  return editDocument(path, [&](nlohmann::ordered_json& document) -> core::Status {
    if (!document.contains("security") || !document["security"].is_object()) {
      document["security"] = nlohmann::ordered_json::object();
    }
    document["security"]["passphrase_hash"] = hash;
    return {};
  });
}

}  // namespace tovik::server
