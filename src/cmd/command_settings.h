#pragma once

// The settings as the commands read them: the file TOVIK_CONFIG names, else
// ~/.tovik/config.json (a missing file gives the defaults), with the TOVIK_*
// variables over it.

#include <string>

#include "config/config.h"
#include "core/result.h"

namespace tovik::cmd {

// The settings file's path.
std::string CommandSettingsPath();

// The settings, their host registry checked (a command on a host must not
// open a URI the registry would refuse). Errors: "failed to load config
// file: ..." and "hosts: ..." (config::ValidateHosts).
core::Result<config::Config> LoadCommandSettings();

}  // namespace tovik::cmd
