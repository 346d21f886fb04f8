#pragma once

// Generic access to the settings file as a JSON object, for the server
// bootstrap and the api-key command: exact key lookup, no typed decoding.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "config/config.h"
#include "core/result.h"

namespace tovik::config {

// The whole text decoded as a JSON object; anything else is an error.
core::Result<nlohmann::ordered_json> ParseSettingsDocument(std::string_view text);

// Reads and parses the file at `path` (an error also when it does not exist).
core::Result<nlohmann::ordered_json> ReadSettingsDocument(const std::string& path);

// The top-level "api_key" when it is a non-empty string, else "" (a value of
// another type counts as absent).
std::string APIKeyOf(const nlohmann::ordered_json& document);

// "security"."passphrase_hash" when "security" is an object and the value a
// non-empty string, else "".
std::string PassphraseHashOf(const nlohmann::ordered_json& document);

// The default settings with the API key and passphrase hash.
nlohmann::ordered_json DefaultDocument(const std::string& api_key, const std::string& passphrase_hash);

// A document in the default layout: keys of every object in alphabetical
// order, two-space indentation, no newline at the end.
std::string EncodeSettingsDocument(const nlohmann::ordered_json& document);

// One string setting: "group"."key" = value.
struct SettingValue {
  std::string group;
  std::string key;
  std::string value;
};

// Sets the values in the settings file as it is on disk and changes nothing
// else: other keys (unknown ones included) keep their values and order, the
// environment's overrides are never written. A missing file is created with
// the defaults in the typed layout plus the values. A file that is not a
// JSON object is an error and stays as it is. The write is atomic.
core::Status StoreSettingValues(const std::string& path, const std::vector<SettingValue>& values);

// Replaces "hosts" in the settings file as it is on disk with `hosts` (an
// empty list removes the key), as StoreSettingValues keeps everything else.
core::Status StoreHosts(const std::string& path, const std::vector<HostEntry>& hosts);

// Reads "hosts" from the settings file as it is on disk, lets `change` edit
// the list and writes it back as StoreHosts does, all under the file's edit
// lock (config/settings_lock.h): the CLI's host commands and the server's
// /api/hosts, in any number of processes, never lose each other's change.
// Nothing is written when `change` fails; its error is the result.
core::Status UpdateHosts(const std::string& path, const std::function<core::Status(std::vector<HostEntry>&)>& change);

}  // namespace tovik::config
