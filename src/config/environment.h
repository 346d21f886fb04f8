#pragma once

#include <functional>
#include <string>

namespace tovik::config {

// Looks up an environment variable; "" when it is unset.
using Environment = std::function<std::string(const std::string& name)>;

// The process's own environment.
Environment ProcessEnvironment();

// HOME/.tovik/config.json, or the relative ".tovik/config.json" when HOME is
// unset or empty.
std::string DefaultConfigPath(const Environment& environment = ProcessEnvironment());

}  // namespace tovik::config
