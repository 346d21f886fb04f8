#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tovik::cmd::testing {

struct RunResult {
  int exit_status = -1;  // -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// Runs the built tovik executable with the arguments and waits for it.
// Standard input reads `input` when given, else /dev/null.
RunResult RunTovik(const std::vector<std::string>& args, const std::optional<std::string>& input = std::nullopt);

// The lines of a text without their line ends.
std::vector<std::string> Lines(const std::string& text);

}  // namespace tovik::cmd::testing
