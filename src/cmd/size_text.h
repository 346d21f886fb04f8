#pragma once

#include <string_view>

#include "core/result.h"

namespace tovik::cmd {

// A size text ("10G", "1024M", "1.5T"; the unit letter in either case) in
// gibibytes. Errors: "empty size string"; "invalid size value: <reason>" for
// a number that does not parse, is negative, infinite, not a number, or too
// large for a whole count of gibibytes; "unsupported unit: <letter> (use G, M,
// or T)".
core::Result<double> ParseSizeToGB(std::string_view size_text);

}  // namespace tovik::cmd
