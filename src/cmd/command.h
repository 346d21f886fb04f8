#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "cmd/args.h"
#include "cmd/command_status.h"
#include "cmd/connect.h"

namespace CLI {
class App;
}  // namespace CLI

namespace tovik::libvirtclient {
class Client;
}  // namespace tovik::libvirtclient

namespace tovik::cmd {

// The fixed texts of one command. `use` is the usage text: the command's name,
// then the bracketed names of its positional arguments ("start [name]").
struct CommandSpec {
  CommandSpec(std::string use_text, std::string short_text, std::string long_text = "", ArgRule arg_rule = AnyArgs(),
              std::vector<std::string> alias_names = {})
      : use(std::move(use_text)),
        short_help(std::move(short_text)),
        long_help(std::move(long_text)),
        args(arg_rule),
        aliases(std::move(alias_names)) {}

  std::string use;
  std::string short_help;
  std::string long_help;
  ArgRule args;  // not read for groups
  std::vector<std::string> aliases;
};

// One flag as help shows it. Flags have long names, a few a one-letter shorthand too.
struct FlagSpec {
  std::string name;  // without the leading dashes
  std::string help;
  bool is_bool = false;
  std::string default_text;   // text flags
  bool default_bool = false;  // bool flags
  std::string shorthand;      // "o" for -o; empty for none
};

class Command;

// What a command's behaviour receives: its positional arguments and the values
// of its own and inherited flags.
class Invocation {
 public:
  Invocation(const Command& command, const std::vector<std::string>& args) : command_(command), args_(args) {}

  const std::vector<std::string>& Args() const { return args_; }
  // The value of a text or bool flag of this command or an ancestor.
  const std::string& Text(const std::string& flag) const;
  bool Bool(const std::string& flag) const;
  // Whether the flag was given on the command line.
  bool Changed(const std::string& flag) const;
  std::string CommandPath() const;

 private:
  const Command& command_;
  const std::vector<std::string>& args_;
};

// A command's behaviour. It prints its own results and returns how it ended;
// the tree's runner writes the failure text and turns it into the exit status.
using Runner = std::function<CommandStatus(const Invocation&)>;
// The behaviour of a command on the hypervisor: the tree's runner connects
// before it runs and closes the client after it returns.
using ClientRunner = std::function<CommandStatus(const Invocation&, libvirtclient::Client&)>;

// Where a command on the hypervisor connects to.
using TargetResolver = std::function<core::Result<ConnectTarget>(const Invocation&)>;

// What runs when a leaf command is selected: `run` alone, or `check` (when
// given; a failure ends the command before any connection), the connection
// to `target` (default: TargetOfFlags; a failure of either ends it with
// "<connect_failure>: <error>") and `run_on_client`.
struct CommandAction {
  Runner run;
  Runner check;
  ClientRunner run_on_client;
  std::string connect_failure;
  TargetResolver target;

  bool UsesClient() const { return static_cast<bool>(run_on_client); }
};

// A node of the command tree over its CLI11 sub-application. Groups only hold
// sub-commands; commands with a runner are leaves.
class Command {
 public:
  Command(CLI::App& app, CommandSpec spec, Command* parent);
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  ~Command();

  Command& AddGroup(CommandSpec spec);
  Command& AddCommand(CommandSpec spec, Runner runner);
  // A command whose behaviour returns nothing: it always ends with status 0
  // unless it ends the process itself.
  template <typename Behaviour>
  requires std::is_void_v<std::invoke_result_t<Behaviour, const Invocation&>> Command& AddCommand(CommandSpec spec,
                                                                                                  Behaviour behaviour) {
    return AddCommand(std::move(spec), Runner([behaviour](const Invocation& invocation) {
                        behaviour(invocation);
                        return CommandStatus::Success();
                      }));
  }
  // A command on the hypervisor; `check` runs before the connection is opened.
  Command& AddClientCommand(CommandSpec spec, std::string connect_failure, ClientRunner runner, Runner check = nullptr);
  // This command on the hypervisor connects to what `target` says instead of
  // what the global flags say.
  Command& ConnectTo(TargetResolver target);

  Command& AddTextFlag(const std::string& name, const std::string& default_value, const std::string& help,
                       const std::string& shorthand = "");
  Command& AddBoolFlag(const std::string& name, bool default_value, const std::string& help);
  // A text flag that applies to this command and every command added below it later.
  Command& AddInheritedTextFlag(const std::string& name, const std::string& default_value, const std::string& help,
                                const std::string& shorthand = "");
  // The command fails with "required flag(s) ... not set" unless the flag is given.
  Command& MarkRequired(const std::string& name);

  const std::string& Name() const { return name_; }
  std::string Path() const;
  const CommandSpec& Spec() const { return spec_; }
  const Command* Parent() const { return parent_; }
  bool IsGroup() const { return !action_.run && !action_.UsesClient(); }
  // Sub-commands in alphabetical order.
  std::vector<const Command*> Children() const;
  const Command* FindChild(const std::string& word) const;
  const std::vector<FlagSpec>& LocalFlags() const { return local_flags_; }
  // Inherited flags of the ancestors, the nearest ancestor last.
  std::vector<FlagSpec> InheritedFlags() const;

  // After parsing: whether the command line named this command, its positional
  // arguments, its deepest named descendant.
  bool WasNamed() const;
  const std::vector<std::string>& Args() const { return args_; }
  const Command& Selected() const;
  // The required flags that were not given, by name.
  std::vector<std::string> MissingRequiredFlags() const;
  const CommandAction& Action() const { return action_; }
  // Replaces a parsed word (argument or text flag value) here and below.
  void ReplaceParsedWord(const std::string& from, const std::string& to);

  const std::string* FindText(const std::string& name) const;
  const bool* FindBool(const std::string& name) const;
  bool FlagGiven(const std::string& name) const;

 private:
  Command& addChild(CommandSpec spec, CommandAction action);
  void bindInheritedFlags();

  CLI::App* app_;
  CommandSpec spec_;
  std::string name_;
  Command* parent_;
  CommandAction action_;
  std::vector<std::unique_ptr<Command>> children_;
  std::vector<FlagSpec> local_flags_;
  std::vector<FlagSpec> inherited_here_;  // the inherited flags this command defines
  std::map<std::string, std::string> texts_;
  std::map<std::string, bool> bools_;
  std::vector<std::string> required_;
  std::vector<std::string> args_;
};

}  // namespace tovik::cmd
