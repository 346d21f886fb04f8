#pragma once

#include <functional>
#include <string>

namespace tovik::config {

// Looks up an environment variable; "" when it is unset.
using Environment = std::function<std::string(const std::string& name)>;

// The process's own environment.
Environment ProcessEnvironment();

inline constexpr const char* kConfigPathVariable = "TOVIK_CONFIG";

// The settings file, the one place that decides where it is: TOVIK_CONFIG
// when set (`serve --config PATH` sets it for the whole process, so every
// reader and writer of the settings agrees), else HOME/.tovik/config.json, or
// the relative ".tovik/config.json" when HOME is unset or empty.
std::string DefaultConfigPath(const Environment& environment = ProcessEnvironment());

}  // namespace tovik::config
