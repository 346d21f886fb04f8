#pragma once

#include <string>
#include <vector>

namespace tovik::cmd {

// CLI11 reads a bare "++" as the end of a sub-command; the parser gets this
// stand-in instead, and the parsed values get "++" back.
inline constexpr const char* kPlusPlusStandIn = "\x1f++\x1f";

// The command-line words after the program name as CLI11's vector parse
// wants them, last first: "--flag=" becomes "--flag" and an empty value (CLI11
// would take the next word as the value), "++" becomes the stand-in. Words
// after "--" are passed as they are.
std::vector<std::string> ParserArgs(const std::vector<std::string>& words);

}  // namespace tovik::cmd
