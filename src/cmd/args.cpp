/*
 * Compares the number of positional arguments with a command's rule and words the complaint when
 * they do not fit.
 */
#include "cmd/args.h"

namespace tovik::cmd {

std::optional<std::string> CheckArgs(const ArgRule& rule, const std::vector<std::string>& args) {
  const std::string expected = std::to_string(rule.count);
  const std::string received = std::to_string(args.size());
  switch (rule.kind) {
    case ArgRule::Kind::kAny: return std::nullopt;
    case ArgRule::Kind::kExactly:
      if (args.size() == rule.count) return std::nullopt;
      return "accepts " + expected + " arg(s), received " + received;
    case ArgRule::Kind::kAtMost:
      if (args.size() <= rule.count) return std::nullopt;
      return "accepts at most " + expected + " arg(s), received " + received;
  }
  // Reached only when kind holds none of the enumerators; such a rule accepts any arguments.
  return std::nullopt;
}

}  // namespace tovik::cmd
