#include "config/settings_document.h"

#include <functional>

#include "config/config_json.h"
#include "config/settings_file.h"
#include "core/json.h"

namespace tovik::config {
namespace {

// A copy whose objects, at every depth, carry their keys in byte order.
nlohmann::json sortedKeys(const nlohmann::ordered_json& value) {
  if (value.is_object()) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, member] : value.items()) object[key] = sortedKeys(member);
    return object;
  }
  if (value.is_array()) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& element : value) array.push_back(sortedKeys(element));
    return array;
  }
  return nlohmann::json(value);
}

std::string nonEmptyString(const nlohmann::ordered_json& object, std::string_view key) {
  if (!object.is_object()) return "";
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return "";
  return found->get<std::string>();
}

}  // namespace

core::Result<nlohmann::ordered_json> ParseSettingsDocument(std::string_view text) {
  // The loader reads the first JSON value of the file and ignores what follows;
  // the writer accepts the same files, so a hash stored into such a file lands
  // (the rewritten file is the object alone).
  auto parsed = core::ParseJSON(text, core::JSONInput::kFirstValue);
  if (!parsed) return parsed.error();
  if (!parsed->is_object()) return core::JSONTypeError(*parsed, "settings object");
  return parsed;
}

core::Result<nlohmann::ordered_json> ReadSettingsDocument(const std::string& path) {
  auto content = ReadSettingsFile(path);
  if (!content) return content.error();
  if (!content->has_value()) return core::Error("open " + path + ": no such file or directory");
  return ParseSettingsDocument(**content);
}

std::string APIKeyOf(const nlohmann::ordered_json& document) { return nonEmptyString(document, "api_key"); }

std::string PassphraseHashOf(const nlohmann::ordered_json& document) {
  if (!document.is_object()) return "";
  const auto security = document.find("security");
  return security == document.end() ? "" : nonEmptyString(*security, "passphrase_hash");
}

nlohmann::ordered_json DefaultDocument(const std::string& api_key, const std::string& passphrase_hash) {
  Config defaults;
  defaults.Security.PassphraseHash = passphrase_hash;
  nlohmann::ordered_json document = core::ToJSONValue(defaults);
  document["api_key"] = api_key;
  return document;
}

namespace {

// Reads the file at `path` as a JSON object (the defaults in the typed
// layout when it does not exist), lets `edit` change it and writes it back
// atomically, keeping whether it ended with a newline.
core::Status editSettingsDocument(const std::string& path, const std::function<void(nlohmann::ordered_json&)>& edit) {
  auto content = ReadSettingsFile(path);
  if (!content) return content.error();
  nlohmann::ordered_json document;
  bool final_newline = true;
  if (content->has_value()) {
    auto parsed = ParseSettingsDocument(**content);
    if (!parsed) return parsed.error().Wrap("settings file " + path);
    document = std::move(*parsed);
    final_newline = (*content)->ends_with('\n');
  } else {
    document = core::ToJSONValue(Config{});
  }
  edit(document);
  return WriteSettingsFile(path, core::DumpJSON(document, 2) + (final_newline ? "\n" : ""));
}

}  // namespace

core::Status StoreSettingValues(const std::string& path, const std::vector<SettingValue>& values) {
  return editSettingsDocument(path, [&](nlohmann::ordered_json& document) {
    for (const SettingValue& setting : values) {
      auto group = document.find(setting.group);
      if (group == document.end() || !group->is_object()) document[setting.group] = nlohmann::ordered_json::object();
      document[setting.group][setting.key] = setting.value;
    }
  });
}

core::Status StoreHosts(const std::string& path, const std::vector<HostEntry>& hosts) {
  return editSettingsDocument(path, [&](nlohmann::ordered_json& document) {
    if (hosts.empty()) {
      document.erase("hosts");
    } else {
      document["hosts"] = core::ToJSONValue(hosts);
    }
  });
}

std::string EncodeSettingsDocument(const nlohmann::ordered_json& document) {
  return core::DumpJSON(sortedKeys(document), 2);
}

}  // namespace tovik::config
