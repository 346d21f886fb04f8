#pragma once

// The -o/--output flag of the list and show commands: "table" (the default)
// or "json", the API's record list for the same call as one compact document
// and a newline.

#include <iostream>
#include <string>

#include "cmd/command.h"
#include "core/json.h"
#include "core/json_codec.h"
#include "core/records_json.h"
#include "core/result.h"

namespace tovik::cmd {

enum class OutputFormat { kTable, kJSON };

// Adds -o/--output to the command.
Command& AddOutputFlag(Command& command);

// The flag's value; the older --format json of some lists counts too. An
// error for a word other than table or json.
core::Result<OutputFormat> OutputFormatOf(const Invocation& invocation);

// What a command prints for an output word it does not know.
CommandStatus UnknownOutputFormat(const core::Error& error);

template <typename T>
void PrintJSONDocument(const T& value) {
  std::cout << core::EncodeJSON(value) << '\n';
}

inline void PrintJSONDocument(const nlohmann::ordered_json& value) { std::cout << core::DumpJSON(value) << '\n'; }

}  // namespace tovik::cmd
