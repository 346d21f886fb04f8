#include <optional>

#include "config/config_json.h"
#include "config/settings_document.h"
#include "config/settings_file.h"
#include "core/json.h"

namespace tovik::config {
namespace {

// The string "api_key" of the file at `path`, if it has one. A file that
// exists but cannot be read is an error: writing over it could lose the key.
core::Result<std::optional<std::string>> keptAPIKey(const std::string& path) {
  auto content = ReadSettingsFile(path);
  if (!content) return content.error();
  if (!content->has_value()) return std::optional<std::string>();
  auto document = ParseSettingsDocument(**content);
  if (!document) return std::optional<std::string>();
  const auto key = document->find("api_key");
  if (key == document->end() || !key->is_string()) return std::optional<std::string>();
  return std::optional<std::string>(key->get<std::string>());
}

std::string typedLayout(const Config& config, const std::optional<std::string>& api_key) {
  nlohmann::ordered_json document = core::ToJSONValue(config);
  if (api_key.has_value()) document["api_key"] = *api_key;
  return core::DumpJSON(document, 2) + "\n";
}

}  // namespace

core::Status SaveConfig(const Config& config, const std::string& path) {
  auto api_key = keptAPIKey(path);
  if (!api_key) return api_key.error();
  return WriteSettingsFile(path, typedLayout(config, *api_key));
}

}  // namespace tovik::config
