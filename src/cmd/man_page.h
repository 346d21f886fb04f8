#pragma once

#include <string>

#include "cmd/command.h"

namespace tovik::cmd {

// The manual page tovik(1) in roff from the command tree's own help data:
// every command (depth first, with its usage, aliases and long help) and
// every flag with its default, then the settings files and variables.
std::string RenderManPage(const Command& root, const std::string& version);

}  // namespace tovik::cmd
