/*
 * Helpers that give config tests a fake environment and a forked child whose output and exit
 * status can be inspected.
 */
#include "config/support/config_test_support.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace tovik::config::testing {

// An unknown name yields an empty string, so callers cannot tell unset from empty.
Environment MapEnvironment(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const std::string& name) {
    const auto found = variables.find(name);
    return found == variables.end() ? std::string() : found->second;
  };
}

ChildResult RunInChild(const std::function<int(int report_fd)>& body) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    // _Exit skips exit handlers and static destructors, so the child does not run the test
    // program's own shutdown.
    std::_Exit(body(pipe_ends[1]));
  }
  ::close(pipe_ends[1]);
  ChildResult result;
  char buffer[4096];
  // Drain the pipe before waiting: a child with more output than the pipe holds would block in
  // write and never exit.
  for (ssize_t count; (count = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
    result.output.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child killed by a signal leaves exit_status at -1.
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

}  // namespace tovik::config::testing
