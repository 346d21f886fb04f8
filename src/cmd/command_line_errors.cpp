#include "cmd/command_line_errors.h"

#include <iostream>

#include "cmd/help.h"

namespace tovik::cmd {

namespace {

void errorLine(const std::string& message) { std::cerr << "Error: " << message << "\n"; }

}  // namespace

int ReportCommandLineError(const Command& command, const std::string& message) {
  errorLine(message);
  std::cerr << UsageText(command) << "\n";
  errorLine(message);
  return 1;
}

int ReportUnknownCommand(const Command& root, const std::string& word) {
  std::string message = "unknown command \"" + word + "\" for \"" + root.Path() + "\"";
  errorLine(message);
  std::cerr << "Run '" << root.Path() << " --help' for usage.\n";
  errorLine(message);
  return 1;
}

std::string RequiredFlagsMessage(const std::vector<std::string>& names) {
  std::string quoted;
  for (const auto& name : names) quoted += (quoted.empty() ? "\"" : ", \"") + name + "\"";
  return "required flag(s) " + quoted + " not set";
}

std::string UnknownFlagMessage(const std::vector<std::string>& unplaced) {
  if (unplaced.empty()) return "unknown flag";
  const std::string& word = unplaced.front();
  if (word.rfind("--", 0) == 0) return "unknown flag: " + word.substr(0, word.find('='));
  if (word.size() > 1 && word[0] == '-') return "unknown shorthand flag: '" + word.substr(1, 1) + "' in " + word;
  return "unknown argument: " + word;
}

}  // namespace tovik::cmd
