#pragma once

// The built tovik executable as a child process: arguments, standard input,
// environment; its exit status and everything it wrote.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovik::testsupport {

struct RunResult {
  int exit_status = -1;  // -1 when the process did not exit normally
  std::string out;
  std::string err;
};

struct RunOptions {
  std::optional<std::string> input;        // standard input; /dev/null when not given
  std::map<std::string, std::string> env;  // set over the test's own environment
  // "NAME=value" entries that replace the whole environment (then `env` is added).
  std::optional<std::vector<std::string>> environment;
  // Runs in the child just before the executable starts, with standard
  // input, output and error already in place. The test process has other
  // threads: system calls only. A nonzero result ends the child with that
  // exit status instead.
  int (*in_child)() = nullptr;
};

// Runs the executable with the arguments and waits for it.
RunResult RunTovik(const std::vector<std::string>& args, const RunOptions& options);
// Standard input reads `input` when given, else /dev/null.
RunResult RunTovik(const std::vector<std::string>& args, const std::optional<std::string>& input = std::nullopt);

// The lines of a text without their line ends.
std::vector<std::string> Lines(const std::string& text);

}  // namespace tovik::testsupport
