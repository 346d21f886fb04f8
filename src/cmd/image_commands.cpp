#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "cmd/commands.h"
#include "cmd/output/image_tables.h"
#include "cmd/output/log_line.h"
#include "cmd/output_flag.h"
#include "cmd/server_client.h"
#include "cmd/server_host.h"
#include "core/json.h"

namespace tovik::cmd {

namespace {

constexpr const char* kServerHelp = "Tovik server URL";
// The base of each request path in these commands: the catalogue is read from it directly, and an
// image's actions hang below it as /<id>/download and /<id>/status.
constexpr const char* kCataloguePath = "/api/image-repository";
// Pause between two status requests while waiting, so it also sets how quickly the end of a
// download is noticed.
constexpr std::chrono::seconds kPollPeriod{2};

// Reads the server flag, so a command that uses this has to register that flag, as the three below
// do.
ServerClient serverOf(const Invocation& invocation) { return ServerClient(invocation.Text("server"), StoredAPIKey()); }

std::string statusPath(const ServerHost& host, const std::string& id) {
  return host.Path(std::string(kCataloguePath) + "/" + id + "/status");
}

CommandStatus noHost(const core::Error& error) { return CommandStatus::Fatal("Failed to choose the host", error); }

// A status reply as an object; anything that does not decode as one is empty.
nlohmann::ordered_json statusObject(const std::string& body) {
  // Replacing a reply that is malformed, or is an array or a bare value, with an empty object lets
  // callers look up keys without checking the type again.
  auto value = core::ParseJSON(body);
  if (!value || !value->is_object()) return nlohmann::ordered_json::object();
  return *value;
}

CommandStatus runImageList(const Invocation& invocation) {
  auto format = OutputFormatOf(invocation);
  if (!format) return UnknownOutputFormat(format.error());
  const ServerClient server = serverOf(invocation);
  auto host = ServerHost::Of(invocation, server);
  if (!host) return noHost(host.error());
  auto answer = server.Get(host->Path(kCataloguePath));
  if (!answer) return CommandStatus::Fatal("Failed to connect to server", answer.error());
  if (answer->status != 200) return CommandStatus::Fatal("Server returned error: " + answer->status_text);
  auto catalogue = output::CatalogueFromJSON(answer->body);
  if (!catalogue) return CommandStatus::Fatal("Failed to decode response", catalogue.error());
  if (*format == OutputFormat::kJSON) {
    PrintJSONDocument(*catalogue);
  } else {
    std::cout << output::FormatImageListTable(*catalogue);
  }
  return CommandStatus::Success();
}

// Polls the status every two seconds while the server reports the download
// running; the last reply decides the final line.
void waitForDownload(const ServerClient& server, const ServerHost& host, const std::string& id) {
  std::cout << "Waiting for download to complete...\n" << std::flush;
  nlohmann::ordered_json status;
  while (true) {
    std::this_thread::sleep_for(kPollPeriod);
    auto answer = server.Get(statusPath(host, id));
    if (!answer) {
      output::LogLine("Failed to check status: " + answer.error().message());
      continue;
    }
    status = statusObject(answer->body);
    if (!output::IsTrue(status, "downloading")) break;
    if (status.contains("progress") && status["progress"].is_number()) {
      std::cout << "\rProgress: " << output::ProgressPercent(status["progress"].get<double>()) << std::flush;
    }
  }
  std::cout << (output::IsTrue(status, "downloaded") ? "✅ Download completed successfully!\n" : "❌ Download failed\n");
}

CommandStatus runDownload(const Invocation& invocation) {
  const std::string& id = invocation.Args().front();
  const ServerClient server = serverOf(invocation);
  auto host = ServerHost::Of(invocation, server);
  if (!host) return noHost(host.error());
  auto answer = server.PostEmptyJSON(host->Path(std::string(kCataloguePath) + "/" + id + "/download"));
  if (!answer) return CommandStatus::Fatal("Failed to start download", answer.error());
  if (answer->status != 200) return CommandStatus::Fatal("Failed to start download: " + answer->status_text);
  std::cout << "Download started for image: " << id << "\n"
            << "Use 'tovik image status' to check progress\n";
  if (invocation.Bool("wait")) waitForDownload(server, *host, id);
  return CommandStatus::Success();
}

// The reply as JSON: the server's document itself, or a failure.
CommandStatus printReplyJSON(const ServerAnswer& answer) {
  if (answer.status != 200) return CommandStatus::Fatal("Server returned error: " + answer.status_text);
  auto value = core::ParseJSON(answer.body);
  if (!value) return CommandStatus::Fatal("Failed to decode response", value.error());
  PrintJSONDocument(*value);
  return CommandStatus::Success();
}

CommandStatus runStatus(const Invocation& invocation) {
  auto format = OutputFormatOf(invocation);
  if (!format) return UnknownOutputFormat(format.error());
  const ServerClient server = serverOf(invocation);
  auto host = ServerHost::Of(invocation, server);
  if (!host) return noHost(host.error());
  if (!invocation.Args().empty()) {
    const std::string& id = invocation.Args().front();
    auto answer = server.Get(statusPath(*host, id));
    if (!answer) return CommandStatus::Fatal("Failed to check status", answer.error());
    if (*format == OutputFormat::kJSON) return printReplyJSON(*answer);
    std::cout << output::FormatImageStatusReport(id, statusObject(answer->body));
    return CommandStatus::Success();
  }
  auto answer = server.Get(host->Path(kCataloguePath));
  if (!answer) return CommandStatus::Fatal("Failed to connect to server", answer.error());
  if (*format == OutputFormat::kJSON) return printReplyJSON(*answer);
  auto catalogue = output::CatalogueFromJSON(answer->body);
  std::cout << output::FormatImageStatusTable(catalogue ? *catalogue : nlohmann::ordered_json::array());
  return CommandStatus::Success();
}

}  // namespace

void AddImageCommands(Command& root) {
  Command& image = root.AddGroup({"image", "Manage cloud image repository",
                                  "tovik image provides commands to browse, download, and manage cloud images"});
  AddOutputFlag(image
                    .AddCommand({"list", "List available cloud images",
                                 "List all available cloud images in the repository with download status", AnyArgs()},
                                runImageList)
                    .AddTextFlag("server", kDefaultServerAddress, kServerHelp));
  image
      .AddCommand(
          {"download [image-id]", "Download a cloud image", "Download a cloud image from the repository", ExactArgs(1)},
          runDownload)
      .AddTextFlag("server", kDefaultServerAddress, kServerHelp)
      .AddBoolFlag("wait", false, "Wait for download to complete");
  AddOutputFlag(image
                    .AddCommand({"status [image-id]", "Check download status of an image",
                                 "Check the download status and progress of a cloud image", MaximumArgs(1)},
                                runStatus)
                    .AddTextFlag("server", kDefaultServerAddress, kServerHelp));
}

}  // namespace tovik::cmd
