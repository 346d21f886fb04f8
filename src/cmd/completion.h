#pragma once

#include <string>

#include "cmd/command.h"

namespace tovik::cmd {

// Scripts that complete command words (names and aliases) and flag names of
// the whole tree below `root`, one per shell. Command and flag names hold
// only letters, digits and dashes, so they need no quoting inside the scripts.
std::string BashCompletionScript(const Command& root);
std::string ZshCompletionScript(const Command& root);
std::string FishCompletionScript(const Command& root);

}  // namespace tovik::cmd
