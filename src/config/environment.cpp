#include "config/environment.h"

#include <cstdlib>
#include <filesystem>

namespace tovik::config {

Environment ProcessEnvironment() {
  return [](const std::string& name) {
    // Looked up at each call, not captured up front; getenv gives null for an unset name, and a
    // std::string must not be built from null.
    const char* value = std::getenv(name.c_str());
    return value == nullptr ? std::string() : std::string(value);
  };
}

std::string DefaultConfigPath(const Environment& environment) {
  std::string chosen = environment(kConfigPathVariable);
  if (!chosen.empty()) return chosen;
  const std::filesystem::path relative = std::filesystem::path(".tovik") / "config.json";
  const std::string home = environment("HOME");
  if (home.empty()) return relative.string();
  return (std::filesystem::path(home) / relative).lexically_normal().string();
}

}  // namespace tovik::config
