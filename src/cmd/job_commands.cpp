// `tovik job list`: the background jobs (VM moves) of a running `tovik serve`.

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "cmd/commands.h"
#include "cmd/output/table.h"
#include "cmd/output_flag.h"
#include "cmd/server_client.h"
#include "core/json.h"

namespace tovik::cmd {

namespace {

constexpr const char* kJobsPath = "/api/jobs";

std::string textOf(const nlohmann::ordered_json& job, const char* key) {
  auto found = job.find(key);
  if (found == job.end() || found->is_null()) return "-";
  return found->is_string() ? found->get<std::string>() : found->dump();
}

std::string progressOf(const nlohmann::ordered_json& job) {
  const auto done = job.value("bytesDone", std::uint64_t{0});
  const auto total = job.value("bytesTotal", std::uint64_t{0});
  if (total == 0) return "-";
  return std::to_string(done * 100 / total) + "%";
}

std::string formatJobTable(const nlohmann::ordered_json& jobs) {
  output::TableWriter table;
  table.AddLine("ID\tVM\tFROM\tTO\tSTATE\tPHASE\tPROGRESS\tERROR");
  table.AddLine("--\t--\t----\t--\t-----\t-----\t--------\t-----");
  for (const auto& job : jobs) {
    if (!job.is_object()) continue;
    table.AddRow({textOf(job, "id"), textOf(job, "vm"), textOf(job, "from"), textOf(job, "to"), textOf(job, "state"),
                  textOf(job, "phase"), progressOf(job),
                  job.value("error", std::string()).empty() ? "-" : textOf(job, "error")});
  }
  return table.Render();
}

CommandStatus runJobList(const Invocation& invocation) {
  auto format = OutputFormatOf(invocation);
  if (!format) return UnknownOutputFormat(format.error());
  auto answer = ServerClient(invocation.Text("server"), StoredAPIKey()).Get(kJobsPath);
  if (!answer) return CommandStatus::Fatal("Failed to connect to server", answer.error());
  if (answer->status != 200) return CommandStatus::Fatal("Server returned error: " + answer->status_text);
  auto jobs = core::ParseJSON(answer->body);
  if (!jobs || !jobs->is_array()) return CommandStatus::Fatal("Failed to decode response");
  if (*format == OutputFormat::kJSON) {
    PrintJSONDocument(*jobs);
  } else {
    std::cout << formatJobTable(*jobs);
  }
  return CommandStatus::Success();
}

}  // namespace

void AddJobCommands(Command& root) {
  Command& job =
      root.AddGroup({"job", "Show background jobs", "tovik job shows the VM moves of a running tovik server"});
  AddOutputFlag(job.AddCommand({"list", "List jobs", "List the server's jobs (VM moves), running and ended", AnyArgs()},
                               runJobList)
                    .AddTextFlag("server", kDefaultServerAddress, "Tovik server URL"));
}

}  // namespace tovik::cmd
