#pragma once

#include <string>

#include "cmd/command.h"

namespace tovik::cmd {

// Usage line(s), aliases, sub-commands, own and inherited flags.
std::string UsageText(const Command& command);

// The long help (or the short one when there is none), a blank line, the usage text.
std::string HelpText(const Command& command);

}  // namespace tovik::cmd
