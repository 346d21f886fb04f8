#pragma once

// Secrets handed over in the environment (TOVIK_PASSPHRASE). The process's
// environment block is what /proc/PID/environ shows and what every child
// inherits, so the variable is taken out of it once, at the very start, while
// no other thread runs: its value is kept in the process, the "NAME=value"
// bytes are overwritten in place and the entry removed.

#include <optional>
#include <string>

namespace tovik::host {

// Removes the variable from the environment and keeps its value; later calls
// of TakenEnvironmentSecret give it. Call before any thread starts.
void TakeEnvironmentSecret(const std::string& name);

// The value taken by TakeEnvironmentSecret; otherwise the environment's
// current value (which it then also takes). nullopt when neither has it.
std::optional<std::string> TakenEnvironmentSecret(const std::string& name);

}  // namespace tovik::host
