#include "cmd/command.h"

#include <CLI/CLI.hpp>
#include <algorithm>

namespace tovik::cmd {

namespace {

// "start [name]" gives "start"; without a space, find returns npos and the whole text is the name.
std::string firstWord(const std::string& use) { return use.substr(0, use.find(' ')); }

std::string flagOption(const std::string& name, const std::string& shorthand = "") {
  return shorthand.empty() ? "--" + name : "-" + shorthand + ",--" + name;
}

}  // namespace

// A name that neither this command nor an ancestor defines gives an empty string, static so that
// the returned reference outlives the call.
const std::string& Invocation::Text(const std::string& flag) const {
  static const std::string kEmpty;
  const std::string* value = command_.FindText(flag);
  return value ? *value : kEmpty;
}

bool Invocation::Bool(const std::string& flag) const {
  const bool* value = command_.FindBool(flag);
  return value && *value;
}

bool Invocation::Changed(const std::string& flag) const { return command_.FlagGiven(flag); }

std::string Invocation::CommandPath() const { return command_.Path(); }

Command::Command(CLI::App& app, CommandSpec spec, Command* parent)
    : app_(&app), spec_(std::move(spec)), name_(firstWord(spec_.use)), parent_(parent) {
  app_->add_option("args", args_)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  for (const auto& alias : spec_.aliases) app_->alias(alias);
  // At most one sub-command per level: a later word that names a sibling is an argument.
  app_->require_subcommand(0, 1);
  bindInheritedFlags();
}

Command::~Command() = default;

void Command::bindInheritedFlags() {
  for (Command* ancestor = parent_; ancestor != nullptr; ancestor = ancestor->parent_) {
    for (const auto& flag : ancestor->inherited_here_) {
      app_->add_option(flagOption(flag.name, flag.shorthand), ancestor->texts_[flag.name], flag.help)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    }
  }
}

Command& Command::AddGroup(CommandSpec spec) { return addChild(std::move(spec), {}); }

Command& Command::AddCommand(CommandSpec spec, Runner runner) {
  return addChild(std::move(spec), {.run = std::move(runner)});
}

Command& Command::AddClientCommand(CommandSpec spec, std::string connect_failure, ClientRunner runner, Runner check) {
  return addChild(
      std::move(spec),
      {.check = std::move(check), .run_on_client = std::move(runner), .connect_failure = std::move(connect_failure)});
}

Command& Command::addChild(CommandSpec spec, CommandAction action) {
  // The name and help are read here because the next line moves spec into the new node.
  CLI::App* app = app_->add_subcommand(firstWord(spec.use), spec.short_help);
  // Owned through unique_ptr so that a node keeps its address when the vector grows; CLI11 and the
  // parent_ pointers refer to it.
  children_.push_back(std::make_unique<Command>(*app, std::move(spec), this));
  children_.back()->action_ = std::move(action);
  return *children_.back();
}

Command& Command::AddTextFlag(const std::string& name, const std::string& default_value, const std::string& help,
                              const std::string& shorthand) {
  texts_[name] = default_value;
  app_->add_option(flagOption(name, shorthand), texts_[name], help)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  local_flags_.push_back({name, help, false, default_value, false, shorthand});
  return *this;
}

Command& Command::AddBoolFlag(const std::string& name, bool default_value, const std::string& help) {
  bools_[name] = default_value;
  app_->add_flag(flagOption(name), bools_[name], help);
  local_flags_.push_back({name, help, true, "", default_value});
  return *this;
}

Command& Command::ConnectTo(TargetResolver target) {
  action_.target = std::move(target);
  return *this;
}

Command& Command::AddInheritedTextFlag(const std::string& name, const std::string& default_value,
                                       const std::string& help, const std::string& shorthand) {
  AddTextFlag(name, default_value, help, shorthand);
  inherited_here_.push_back(local_flags_.back());
  return *this;
}

Command& Command::MarkRequired(const std::string& name) {
  required_.push_back(name);
  return *this;
}

std::string Command::Path() const { return parent_ ? parent_->Path() + " " + name_ : name_; }

std::vector<const Command*> Command::Children() const {
  std::vector<const Command*> children;
  for (const auto& child : children_) children.push_back(child.get());
  std::sort(children.begin(), children.end(),
            [](const Command* left, const Command* right) { return left->Name() < right->Name(); });
  return children;
}

const Command* Command::FindChild(const std::string& word) const {
  for (const auto& child : children_) {
    const auto& aliases = child->spec_.aliases;
    if (child->name_ == word || std::find(aliases.begin(), aliases.end(), word) != aliases.end()) {
      return child.get();
    }
  }
  return nullptr;
}

std::vector<FlagSpec> Command::InheritedFlags() const {
  std::vector<FlagSpec> flags;
  for (const Command* ancestor = parent_; ancestor != nullptr; ancestor = ancestor->parent_) {
    // Each step up inserts at the front: with flag A on the root and B on a group, a leaf below
    // gets A, B.
    flags.insert(flags.begin(), ancestor->inherited_here_.begin(), ancestor->inherited_here_.end());
  }
  return flags;
}

bool Command::WasNamed() const { return app_->parsed(); }

const Command& Command::Selected() const {
  for (const auto& child : children_) {
    if (child->WasNamed()) return child->Selected();
  }
  return *this;
}

std::vector<std::string> Command::MissingRequiredFlags() const {
  std::vector<std::string> missing;
  for (const auto& name : required_) {
    // A default value does not count as given, but a flag given at an ancestor's level does.
    if (!FlagGiven(name)) missing.push_back(name);
  }
  return missing;
}

// Compares whole words, so a longer word that merely contains `from` stays as it is. A text flag's
// untouched default is replaced as well if it equals `from`. Inherited values live in the defining
// ancestor's map, so a call has to start at that ancestor or above to reach them.
void Command::ReplaceParsedWord(const std::string& from, const std::string& to) {
  std::replace(args_.begin(), args_.end(), from, to);
  for (auto& [name, value] : texts_) {
    if (value == from) value = to;
  }
  for (auto& child : children_) child->ReplaceParsedWord(from, to);
}

// The nearest definition wins, and null means that no command up to the root defines the flag. The
// pointer leads into the node's map, so it is valid as long as the node.
const std::string* Command::FindText(const std::string& name) const {
  if (auto found = texts_.find(name); found != texts_.end()) return &found->second;
  return parent_ ? parent_->FindText(name) : nullptr;
}

const bool* Command::FindBool(const std::string& name) const {
  if (auto found = bools_.find(name); found != bools_.end()) return &found->second;
  return parent_ ? parent_->FindBool(name) : nullptr;
}

bool Command::FlagGiven(const std::string& name) const {
  const CLI::Option* option = app_->get_option_no_throw(flagOption(name));
  // An inherited flag has one option here and another on the ancestor, each with its own count. A
  // flag typed before the sub-command's name counts only on the ancestor, so a zero here must
  // still ask the parent.
  if (option != nullptr && option->count() > 0) return true;
  return parent_ ? parent_->FlagGiven(name) : false;
}

}  // namespace tovik::cmd
