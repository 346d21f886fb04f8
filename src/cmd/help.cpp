#include "cmd/help.h"

#include <algorithm>

#include "cmd/output/text.h"

namespace tovik::cmd {

namespace {

// One row of a flag table, kept in two halves because the right half can be placed only once the
// widest left half is known.
struct FlagLine {
  std::string name;  // sorts the lines
  std::string left;  // "      --force", "      --name string", "  -h, --help"
  std::string right;
};

// Shows a default only when it tells the reader something: a true switch gives (default true), the
// text table gives (default "table"), and a false switch or empty text gives nothing.
std::string flagDefault(const FlagSpec& flag) {
  if (flag.is_bool) return flag.default_bool ? " (default true)" : "";
  return flag.default_text.empty() ? "" : " (default \"" + flag.default_text + "\")";
}

FlagLine flagLine(const FlagSpec& flag) {
  const std::string lead = flag.shorthand.empty() ? "      --" : "  -" + flag.shorthand + ", --";
  return {flag.name, lead + flag.name + (flag.is_bool ? "" : " string"), flag.help + flagDefault(flag)};
}

// The lines sorted by flag name, the texts aligned three spaces after the longest flag.
std::string flagLines(std::vector<FlagLine> lines) {
  // Sorting by name rather than by the left text keeps the short form of help from affecting its
  // place: force comes before it, name after it.
  std::sort(lines.begin(), lines.end(), [](const FlagLine& a, const FlagLine& b) { return a.name < b.name; });
  std::size_t width = 0;
  for (const auto& line : lines) width = std::max(width, line.left.size());
  std::string text;
  // With "  -h, --help" (12 characters) and "      --name string" (19), each left half is padded
  // to 22, so the help texts start in the same column.
  for (const auto& line : lines) text += output::PadRight(line.left, width + 3) + line.right + "\n";
  return text;
}

// The help row is added by hand, apart from the flags LocalFlags returns. Own and inherited flags
// are aligned separately, so a long global flag does not widen the first table.
std::string flagsSection(const Command& command) {
  std::vector<FlagLine> lines{{"help", "  -h, --help", "help for " + command.Name()}};
  for (const auto& flag : command.LocalFlags()) lines.push_back(flagLine(flag));
  std::string text = "\nFlags:\n" + flagLines(lines);
  std::vector<FlagLine> inherited;
  for (const auto& flag : command.InheritedFlags()) inherited.push_back(flagLine(flag));
  if (!inherited.empty()) text += "\nGlobal Flags:\n" + flagLines(inherited);
  return text;
}

std::string commandsSection(const Command& command) {
  std::vector<const Command*> children = command.Children();
  // Names padded to the longest one, at least 11 columns, then one space.
  std::size_t width = 11;
  for (const Command* child : children) width = std::max(width, child->Name().size());
  std::string section = "\nAvailable Commands:\n";
  for (const Command* child : children) {
    section += "  " + output::PadRight(child->Name(), width) + " " + child->Spec().short_help + "\n";
  }
  return section;
}

// A command that can run and also has children gets both lines. For use "download [image-id]"
// below a parent with path "tovik image", the first reads "tovik image download [image-id]
// [flags]".
std::string usageLines(const Command& command) {
  std::string text = "Usage:\n";
  if (!command.IsGroup()) {
    // The root has no parent, so its line starts directly with its own use text.
    std::string prefix = command.Parent() ? command.Parent()->Path() + " " : "";
    text += "  " + prefix + command.Spec().use + " [flags]\n";
  }
  if (!command.Children().empty()) text += "  " + command.Path() + " [command]\n";
  return text;
}

std::string aliasesSection(const Command& command) {
  const auto& aliases = command.Spec().aliases;
  if (aliases.empty()) return "";
  std::string names = command.Name();
  for (const auto& alias : aliases) names += ", " + alias;
  return "\nAliases:\n  " + names + "\n";
}

}  // namespace

// The children are tested twice because the flags must stand between the list of commands and the
// closing hint.
std::string UsageText(const Command& command) {
  std::string text = usageLines(command) + aliasesSection(command);
  if (!command.Children().empty()) text += commandsSection(command);
  text += flagsSection(command);
  if (!command.Children().empty()) {
    text += "\nUse \"" + command.Path() + " [command] --help\" for more information about a command.\n";
  }
  return text;
}

std::string HelpText(const Command& command) {
  const CommandSpec& spec = command.Spec();
  std::string about = spec.long_help.empty() ? spec.short_help : spec.long_help;
  return about + "\n\n" + UsageText(command);
}

}  // namespace tovik::cmd
