#include "config/settings_document.h"

#include <functional>

#include "config/config_json.h"
#include "config/settings_file.h"
#include "config/settings_lock.h"
#include "core/json.h"

namespace tovik::config {
namespace {

// A copy whose objects, at every depth, carry their keys in byte order.
nlohmann::json sortedKeys(const nlohmann::ordered_json& value) {
  if (value.is_object()) {
    nlohmann::json object = nlohmann::json::object();
    // nlohmann::json keeps object keys sorted, unlike ordered_json, so the copy itself does the
    // sorting: keys inserted as b, a come out as a, b.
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
  // PassphraseHashOf passes "security" on whatever its type, so a non-object is handled here.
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
  // ReadSettingsFile reports a missing file as empty content, not as an error, so the error is
  // made here.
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
  // Config has no field for the API key, so it is added to the document after the conversion.
  document["api_key"] = api_key;
  return document;
}

namespace {

// Reads the file at `path` as a JSON object (the defaults in the typed
// layout when it does not exist), lets `edit` change it and writes it back
// atomically, keeping whether it ended with a newline; nothing is written
// when the edit fails. The caller holds the edit lock.
core::Status editLockedDocument(const std::string& path,
                                const std::function<core::Status(nlohmann::ordered_json&)>& edit) {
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
  if (core::Status edited = edit(document); !edited) return edited;
  return WriteSettingsFile(path, core::DumpJSON(document, 2) + (final_newline ? "\n" : ""));
}

core::Status editSettingsDocument(const std::string& path, const std::function<void(nlohmann::ordered_json&)>& edit) {
  SettingsEditLock lock(path);
  return editLockedDocument(path, [&](nlohmann::ordered_json& document) -> core::Status {
    edit(document);
    return {};
  });
}

void setHosts(nlohmann::ordered_json& document, const std::vector<HostEntry>& hosts) {
  if (hosts.empty()) {
    document.erase("hosts");
  } else {
    document["hosts"] = core::ToJSONValue(hosts);
  }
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
  return editSettingsDocument(path, [&](nlohmann::ordered_json& document) { setHosts(document, hosts); });
}

core::Status UpdateHosts(const std::string& path, const std::function<core::Status(std::vector<HostEntry>&)>& change) {
  SettingsEditLock lock(path);
  return editLockedDocument(path, [&](nlohmann::ordered_json& document) -> core::Status {
    std::vector<HostEntry> hosts;
    if (auto found = document.find("hosts"); found != document.end() && !found->is_null()) {
      if (core::Status decoded = core::FromJSONValue(*found, hosts, "hosts"); !decoded) {
        return decoded.error().Wrap("settings file " + path);
      }
    }
    if (core::Status changed = change(hosts); !changed) return changed;
    setHosts(document, hosts);
    return {};
  });
}

std::string EncodeSettingsDocument(const nlohmann::ordered_json& document) {
  return core::DumpJSON(sortedKeys(document), 2);
}

}  // namespace tovik::config
