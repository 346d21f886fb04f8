#pragma once

// The two steps of LoadConfig, shared between its source files.

#include <string>

#include "config/config.h"

namespace tovik::config {

// Overlays the settings file at `path` on `config`; a missing file changes
// nothing. Errors are those of opening, reading or decoding the file.
core::Status loadFromFile(const std::string& path, Config& config);

// Overlays the set, non-empty TOVIK_* variables on `config`. Integers that do
// not parse are ignored.
void loadFromEnv(const Environment& environment, Config& config);

}  // namespace tovik::config
