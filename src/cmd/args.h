#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tovik::cmd {

// How many positional arguments a command accepts.
struct ArgRule {
  enum class Kind { kAny, kExactly, kAtMost };
  Kind kind = Kind::kAny;
  std::size_t count = 0;
};

inline ArgRule AnyArgs() { return {}; }
inline ArgRule ExactArgs(std::size_t count) { return {ArgRule::Kind::kExactly, count}; }
inline ArgRule MaximumArgs(std::size_t count) { return {ArgRule::Kind::kAtMost, count}; }

// The message for arguments that break the rule ("accepts 1 arg(s), received 0"),
// or nothing when they keep it.
std::optional<std::string> CheckArgs(const ArgRule& rule, const std::vector<std::string>& args);

}  // namespace tovik::cmd
