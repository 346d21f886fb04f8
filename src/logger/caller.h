#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

namespace tovik::logger {

// Where a logging call was made, as printed in an entry.
struct Caller {
  std::string Function;  // short name, "unknown" when not known
  std::string File;      // base name, "unknown" when not known
  std::int64_t Line = 0;
};

// The last component of a compiler-given function name: "void ns::Server::Start()"
// gives "Start", a lambda inside it "<lambda()>". Empty input gives "unknown".
std::string ShortFunctionName(std::string_view full_name);

// The text after the last "/" of a source path; "unknown" when the path has no
// "/" after its first character.
std::string FileBaseName(std::string_view path);

Caller DescribeCaller(const std::source_location& location);

}  // namespace tovik::logger
