#include "cmd/commands.h"

namespace tovik::cmd {

namespace {

constexpr const char* kDefaultServer = "http://localhost:8080";
constexpr const char* kServerHelp = "Tovik server URL";

CommandStatus runList(const Invocation& invocation) { return NotImplementedYet(invocation); }
CommandStatus runDownload(const Invocation& invocation) { return NotImplementedYet(invocation); }
CommandStatus runStatus(const Invocation& invocation) { return NotImplementedYet(invocation); }

}  // namespace

void AddImageCommands(Command& root) {
  Command& image = root.AddGroup({"image", "Manage cloud image repository",
                                  "tovik image provides commands to browse, download, and manage cloud images"});
  image
      .AddCommand({"list", "List available cloud images",
                   "List all available cloud images in the repository with download status", AnyArgs()},
                  runList)
      .AddTextFlag("server", kDefaultServer, kServerHelp);
  image
      .AddCommand(
          {"download [image-id]", "Download a cloud image", "Download a cloud image from the repository", ExactArgs(1)},
          runDownload)
      .AddTextFlag("server", kDefaultServer, kServerHelp)
      .AddBoolFlag("wait", false, "Wait for download to complete");
  image
      .AddCommand({"status [image-id]", "Check download status of an image",
                   "Check the download status and progress of a cloud image", MaximumArgs(1)},
                  runStatus)
      .AddTextFlag("server", kDefaultServer, kServerHelp);
}

}  // namespace tovik::cmd
