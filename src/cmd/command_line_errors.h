#pragma once

#include <string>
#include <vector>

#include "cmd/command.h"

namespace tovik::cmd {

// "Error: <message>", the command's usage, then "Error: <message>" again, on
// standard error. Returns the exit status 1.
int ReportCommandLineError(const Command& command, const std::string& message);

// `unknown command "<word>" for "tovik"`, with a "Did you mean this?" block
// when command names are close to the word, and the hint to run --help.
int ReportUnknownCommand(const Command& root, const std::string& word);

// `required flag(s) "name" not set`.
std::string RequiredFlagsMessage(const std::vector<std::string>& names);

// The message for the first of the words the parser could not place:
// "unknown flag: --x" or "unknown shorthand flag: 'x' in -x".
std::string UnknownFlagMessage(const std::vector<std::string>& unplaced);

// The parser's text for a flag without its value or with a value its type
// refuses, in the words users of the command line know: "flag needs an
// argument: --name", `invalid argument "x" for "--force" flag: ...`. Other
// texts are returned unchanged.
std::string FlagValueMessage(const std::string& parser_message);

}  // namespace tovik::cmd
