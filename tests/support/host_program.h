#pragma once

#include <string>
#include <vector>

namespace tovik::testsupport {

// Runs a host program (looked up on PATH) with an argument vector, never
// through a shell, and waits for it: its exit status, or -1 when it could not
// start or was killed by a signal.
int RunProgram(const std::vector<std::string>& arguments);

}  // namespace tovik::testsupport
