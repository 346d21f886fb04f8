#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/environment.h"

namespace tovik::config::testing {

// An environment holding exactly these variables.
Environment MapEnvironment(std::map<std::string, std::string> variables);

struct ChildResult {
  int exit_status = -1;  // -1 when the child did not exit normally
  std::string output;    // what the child wrote to the pipe
};

// Runs `body` in a child process; `body` writes its report to the given file
// descriptor and returns the child's exit status.
ChildResult RunInChild(const std::function<int(int report_fd)>& body);

}  // namespace tovik::config::testing
