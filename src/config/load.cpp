/*
 * Builds the effective settings in layers: defaults from the Config initialisers, then the file,
 * then the environment, each overriding the one before.
 */
#include "config/config_json.h"
#include "config/load_steps.h"
#include "config/settings_file.h"

namespace tovik::config {

core::Status loadFromFile(const std::string& path, Config& config) {
  auto content = ReadSettingsFile(path);
  if (!content) return content.error();
  // No content without an error means the file is missing, so the defaults stay.
  if (!content->has_value()) return {};
  return core::DecodeJSONInto(**content, config, core::JSONInput::kFirstValue);
}

core::Result<Config> LoadConfig(const std::string& path, const Environment& environment) {
  Config config;
  const std::string file = path.empty() ? DefaultConfigPath(environment) : path;
  if (auto status = loadFromFile(file, config); !status) return status.error().Wrap("failed to load config file");
  // Must follow the file step, or file values would replace the environment's.
  loadFromEnv(environment, config);
  return config;
}

}  // namespace tovik::config
