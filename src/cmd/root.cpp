#include "cmd/root.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "cmd/command_line_errors.h"
#include "cmd/commands.h"
#include "cmd/help.h"
#include "cmd/parser_args.h"

namespace tovik::cmd {

namespace {

std::span<const webassets::EmbeddedFile> kept_web_files;

constexpr const char* kDefaultSocket = "/var/run/libvirt/libvirt-sock";

void buildTree(Command& root) {
  root.AddInheritedTextFlag("socket", kDefaultSocket, "Path to the libvirt socket");
  AddServeCommands(root);
  AddImageCommands(root);
  AddNetworkCommands(root);
  AddSnapshotCommands(root);
  AddStorageCommands(root);
  AddVMCommands(root);
  AddHelpCommands(root);
}

// A word after `tovik` that names no command is an error even when a later
// word names one.
int parseFailure(const Command& root, const std::string& message) {
  if (!root.Args().empty()) return ReportUnknownCommand(root, root.Args().front());
  return ReportCommandLineError(root.Selected(), message);
}

int afterHelpFlag(const Command& root) {
  if (!root.Args().empty()) return ReportUnknownCommand(root, root.Args().front());
  std::cout << HelpText(root.Selected());
  return 0;
}

int dispatch(const Command& root) {
  if (!root.Args().empty()) return ReportUnknownCommand(root, root.Args().front());
  const Command& command = root.Selected();
  if (command.IsGroup()) {
    std::cout << HelpText(command);
    return 0;
  }
  if (auto message = CheckArgs(command.Spec().args, command.Args())) return ReportCommandLineError(command, *message);
  if (auto missing = command.MissingRequiredFlags(); !missing.empty()) {
    return ReportCommandLineError(command, RequiredFlagsMessage(missing));
  }
  command.Run();
  std::cout.flush();
  return 0;
}

}  // namespace

std::span<const webassets::EmbeddedFile> WebFiles() { return kept_web_files; }

int Execute(int argc, char** argv, std::span<const webassets::EmbeddedFile> web_files) {
  kept_web_files = web_files;
  CLI::App app("", "tovik");
  Command root(app, {"tovik", "tovik is a modern, self-contained KVM management tool.", "", AnyArgs(), {}}, nullptr);
  buildTree(root);
  std::vector<std::string> args = ParserArgs(argc, argv);
  try {
    app.parse(args);
    root.ReplaceParsedWord(kPlusPlusStandIn, "++");
  } catch (const CLI::CallForHelp&) {
    return afterHelpFlag(root);
  } catch (const CLI::ExtrasError&) {
    return parseFailure(root, UnknownFlagMessage(app.remaining(true)));
  } catch (const CLI::ParseError& error) {
    return parseFailure(root, FlagValueMessage(error.what()));
  }
  return dispatch(root);
}

}  // namespace tovik::cmd
