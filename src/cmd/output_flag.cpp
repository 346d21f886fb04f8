#include "cmd/output_flag.h"

namespace tovik::cmd {

Command& AddOutputFlag(Command& command) {
  return command.AddTextFlag("output", "table", "Output format (table, json)", "o");
}

core::Result<OutputFormat> OutputFormatOf(const Invocation& invocation) {
  const std::string& word = invocation.Text("output");
  if (word == "json" || invocation.Text("format") == "json") return OutputFormat::kJSON;
  if (word.empty() || word == "table") return OutputFormat::kTable;
  return core::Error("invalid output format \"" + word + "\": use table or json", core::ErrorKind::kInvalidArgument);
}

CommandStatus UnknownOutputFormat(const core::Error& error) { return CommandStatus::Fatal(error.message()); }

}  // namespace tovik::cmd
