#pragma once

#include <string>

#include "cmd/command.h"

namespace tovik::cmd {

// A bash script that completes command words (names and aliases) and flag
// names of the whole tree below `root`.
std::string BashCompletionScript(const Command& root);

}  // namespace tovik::cmd
