#include "cmd/root.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>

#include "cmd/build_info.h"
#include "cmd/command_line_errors.h"
#include "cmd/commands.h"
#include "cmd/help.h"
#include "cmd/man_page.h"
#include "cmd/output/log_line.h"
#include "cmd/parser_args.h"
#include "cmd/version.h"
#include "libvirtclient/client.h"

namespace tovik::cmd {

namespace {

// A view only, so the storage behind it must outlive its users. It stays empty when Run is called
// without Execute.
std::span<const webassets::EmbeddedFile> kept_web_files;

constexpr const char* kDefaultSocket = "/var/run/libvirt/libvirt-sock";
constexpr const char* kRootShort = "tovik is a modern, self-contained KVM management tool.";

void buildTree(Command& root) {
  root.AddInheritedTextFlag("socket", kDefaultSocket, "Path to the libvirt socket");
  root.AddInheritedTextFlag("host", "local", "Host of the registry to work on (tovik host list)");
  root.AddInheritedTextFlag("connect", "", "libvirt URI to work on instead of a host of the registry", "c");
  root.AddBoolFlag("version", false, "Print the version, the build commit and the libvirt version");
  AddServeCommands(root);
  AddAccessCommands(root);
  AddImageCommands(root);
  AddHostCommands(root);
  AddJobCommands(root);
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

// An unknown word wins over the help flag: with one left in the root's arguments the error is
// reported, otherwise the help is printed with status 0.
int afterHelpFlag(const Command& root) {
  if (!root.Args().empty()) return ReportUnknownCommand(root, root.Args().front());
  std::cout << HelpText(root.Selected());
  return 0;
}

// Writes a failure's text where its form says; returns the exit status.
int finish(const CommandStatus& status) {
  switch (status.form()) {
    case CommandStatus::Form::kSuccess: break;
    case CommandStatus::Form::kFatal: output::LogLine(status.text()); break;
    case CommandStatus::Form::kReported: std::cout << status.text(); break;
    case CommandStatus::Form::kLogged: break;
  }
  std::cout.flush();
  return status.ExitStatus();
}

// The selected command's behaviour; for a command on the hypervisor, its
// check, the connection, the behaviour and the close.
CommandStatus runAction(const Command& command, const Connector& connect) {
  const Invocation invocation(command, command.Args());
  const CommandAction& action = command.Action();
  if (!action.UsesClient()) return action.run(invocation);
  if (action.check) {
    if (CommandStatus checked = action.check(invocation); !checked.ok()) return checked;
  }
  auto target = action.target ? action.target(invocation) : TargetOfFlags(invocation);
  if (!target) return CommandStatus::Fatal(action.connect_failure, target.error());
  auto client = connect(*target);
  if (!client) return CommandStatus::Fatal(action.connect_failure, client.error());
  CommandStatus status = action.run_on_client(invocation, **client);
  // The command's work is done; a failing close changes nothing for the user.
  (void)(*client)->Close();
  return status;
}

int dispatch(const Command& root, const Connector& connect) {
  if (!root.Args().empty()) return ReportUnknownCommand(root, root.Args().front());
  const Command& command = root.Selected();
  if (&command == &root && root.FlagGiven("version")) {
    std::cout << VersionText();
    return 0;
  }
  if (command.IsGroup()) {
    std::cout << HelpText(command);
    return 0;
  }
  if (auto message = CheckArgs(command.Spec().args, command.Args())) return ReportCommandLineError(command, *message);
  if (auto missing = command.MissingRequiredFlags(); !missing.empty()) {
    return ReportCommandLineError(command, RequiredFlagsMessage(missing));
  }
  return finish(runAction(command, connect));
}

}  // namespace

std::span<const webassets::EmbeddedFile> WebFiles() { return kept_web_files; }

int Execute(int argc, char** argv, std::span<const webassets::EmbeddedFile> web_files) {
  kept_web_files = web_files;
  // With argc 0 the minimum keeps the start at argv, giving an empty list instead of a range that
  // begins past its end.
  std::vector<std::string> words(argv + std::min(argc, 1), argv + argc);
  return Run(words, SystemConnector());
}

int Run(const std::vector<std::string>& words, const Connector& connect) {
  CLI::App app("", "tovik");
  Command root(app, {"tovik", kRootShort, "", AnyArgs(), {}}, nullptr);
  buildTree(root);
  std::vector<std::string> args = ParserArgs(words);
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
  return dispatch(root, connect);
}

Command& NewRootCommand(CLI::App& app, std::unique_ptr<Command>& root) {
  root = std::make_unique<Command>(app, CommandSpec{"tovik", kRootShort, "", AnyArgs(), {}}, nullptr);
  buildTree(*root);
  return *root;
}

std::string ManPage() {
  CLI::App app("", "tovik");
  std::unique_ptr<Command> root;
  return RenderManPage(NewRootCommand(app, root), kBuildVersion);
}

}  // namespace tovik::cmd
