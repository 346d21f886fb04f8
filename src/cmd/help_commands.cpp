#include <algorithm>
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
constexpr const char* kZshLong =
    "Generate the autocompletion script for the zsh shell.\n"
    "\n"
    "To load completions in your current shell session (after compinit):\n"
    "\n"
    "  source <(tovik completion zsh)\n"
    "\n"
    "To load completions for every new session, write the output to a file\n"
    "named _tovik in a folder of your $fpath.";
constexpr const char* kFishLong =
    "Generate the autocompletion script for the fish shell.\n"
    "\n"
    "To load completions in your current shell session:\n"
    "\n"
    "  tovik completion fish | source\n"
    "\n"
    "To load completions for every new session, write the output to\n"
    "~/.config/fish/completions/tovik.fish.";

// One topic word quoted: in back quotes when it holds no back quote and no
// control character but tab, else in double quotes.
std::string quotedTopic(const std::string& word) {
  bool plain = std::none_of(word.begin(), word.end(),
                            [](unsigned char c) { return c == '`' || (c < 0x20 && c != '\t') || c == 0x7f; });
  return plain ? "`" + word + "`" : "\"" + word + "\"";
}

// `help [command...]`: the help of the deepest command the words name. Words
// left over below the root name no topic and print the root's usage to
// standard error; words left over below a group are ignored, as on the
// command line.
CommandStatus runHelp(const Command& root, const Invocation& invocation) {
  const Command* command = &root;
  std::size_t used = 0;
  for (const auto& word : invocation.Args()) {
    const Command* child = command->FindChild(word);
    if (child == nullptr) break;
    command = child;
    ++used;
  }
  if (command == &root && used < invocation.Args().size()) {
    std::string topics;
    for (const auto& word : invocation.Args()) topics += (topics.empty() ? "" : " ") + quotedTopic(word);
    std::cerr << "Unknown help topic [" << topics << "]\n" << UsageText(root);
    return CommandStatus::Success();
  }
  std::cout << HelpText(*command);
  return CommandStatus::Success();
}

}  // namespace

void AddHelpCommands(Command& root) {
  root.AddCommand({"help [command]", "Help about any command", kHelpLong, AnyArgs()},
                  [&root](const Invocation& invocation) { return runHelp(root, invocation); });
  Command& completion =
      root.AddGroup({"completion", "Generate the autocompletion script for the specified shell", kCompletionLong});
  struct Shell {
    const char* name;
    const char* short_help;
    const char* long_help;
    std::string (*script)(const Command&);
  };
  for (const Shell& shell :
       {Shell{"bash", "Generate the autocompletion script for bash", kBashLong, BashCompletionScript},
        Shell{"zsh", "Generate the autocompletion script for zsh", kZshLong, ZshCompletionScript},
        Shell{"fish", "Generate the autocompletion script for fish", kFishLong, FishCompletionScript}}) {
    completion.AddCommand({shell.name, shell.short_help, shell.long_help, ExactArgs(0)},
                          [&root, script = shell.script](const Invocation&) {
                            std::cout << script(root);
                            return CommandStatus::Success();
                          });
  }
}

}  // namespace tovik::cmd
