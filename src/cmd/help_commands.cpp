#include <iostream>

#include "cmd/commands.h"
#include "cmd/completion.h"
#include "cmd/help.h"

namespace tovik::cmd {

namespace {

constexpr const char* kHelpLong =
    "Help provides help for any command in the application.\n"
    "Simply type tovik help [path to command] for full details.";
constexpr const char* kCompletionLong =
    "Generate the autocompletion script for tovik for the specified shell.\n"
    "See each sub-command's help for details on how to use the generated script.";
constexpr const char* kBashLong =
    "Generate the autocompletion script for the bash shell.\n"
    "\n"
    "To load completions in your current shell session:\n"
    "\n"
    "  source <(tovik completion bash)\n"
    "\n"
    "To load completions for every new session, write the output to\n"
    "/etc/bash_completion.d/tovik.";

// `help [command...]`: the help of the named command, or of the root.
void runHelp(const Command& root, const Invocation& invocation) {
  const Command* command = &root;
  for (const auto& word : invocation.Args()) {
    command = command->FindChild(word);
    if (command == nullptr) {
      std::string topic;
      for (const auto& arg : invocation.Args()) topic += (topic.empty() ? "" : " ") + arg;
      std::cout << "Unknown help topic \"" << topic << "\"\n" << UsageText(root);
      return;
    }
  }
  std::cout << HelpText(*command);
}

}  // namespace

void AddHelpCommands(Command& root) {
  root.AddCommand({"help [command]", "Help about any command", kHelpLong, AnyArgs()},
                  [&root](const Invocation& invocation) { runHelp(root, invocation); });
  Command& completion =
      root.AddGroup({"completion", "Generate the autocompletion script for the specified shell", kCompletionLong});
  completion.AddCommand({"bash", "Generate the autocompletion script for bash", kBashLong, ExactArgs(0)},
                        [&root](const Invocation&) { std::cout << BashCompletionScript(root); });
}

}  // namespace tovik::cmd
