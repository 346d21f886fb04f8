#include "cmd/man_page.h"

#include <sstream>

namespace tovik::cmd {

namespace {

// Text safe in roff: backslashes escaped, a line starting with '.' or '\''
// (a request) guarded, dashes kept as plain hyphen-minus.
std::string roff(const std::string& text) {
  std::string escaped;
  bool line_start = true;
  for (char c : text) {
    if (line_start && (c == '.' || c == '\'')) escaped += "\\&";
    if (c == '\\') {
      escaped += "\\e";
    } else if (c == '-') {
      escaped += "\\-";
    } else {
      escaped += c;
    }
    line_start = c == '\n';
  }
  return escaped;
}

std::string flagEntry(const FlagSpec& flag) {
  std::string entry =
      ".TP\n\\fB\\-\\-" + roff(flag.name) + "\\fR" + (flag.is_bool ? "" : " \\fIstring\\fR") + "\n" + roff(flag.help);
  if (flag.is_bool && flag.default_bool) entry += " (default true)";
  if (!flag.is_bool && !flag.default_text.empty()) entry += " (default \"" + roff(flag.default_text) + "\")";
  return entry + "\n";
}

std::string usageOf(const Command& command) {
  if (command.Parent() == nullptr) return "tovik [command]";
  std::string prefix = command.Parent()->Path() + " ";
  return command.IsGroup() ? command.Path() + " [command]" : prefix + command.Spec().use + " [flags]";
}

void addCommand(const Command& command, std::ostringstream& page) {
  page << ".SS \"" << roff(usageOf(command)) << "\"\n" << roff(command.Spec().short_help) << "\n";
  const CommandSpec& spec = command.Spec();
  if (!spec.long_help.empty() && spec.long_help != spec.short_help) {
    page << ".PP\n.nf\n" << roff(spec.long_help) << "\n.fi\n";
  }
  if (!spec.aliases.empty()) {
    std::string names;
    for (const auto& alias : spec.aliases) names += (names.empty() ? "" : ", ") + alias;
    page << ".PP\nAliases: " << roff(names) << "\n";
  }
  if (command.Parent() != nullptr && !command.LocalFlags().empty()) {
    page << ".PP\nFlags:\n.RS\n";
    for (const auto& flag : command.LocalFlags()) page << flagEntry(flag);
    page << ".RE\n";
  }
  for (const Command* child : command.Children()) addCommand(*child, page);
}

constexpr const char* kFiles =
    ".SH FILES\n"
    ".TP\n/etc/tovik/config.json\n"
    "The settings of the system service (tovik.service runs \\fBtovik serve \\-\\-config /etc/tovik/config.json\\fR).\n"
    ".TP\n~/.tovik/config.json\n"
    "The settings file when neither \\fB\\-\\-config\\fR nor \\fBTOVIK_CONFIG\\fR names one.\n"
    ".TP\n/var/lib/tovik\n"
    "Images, uploads and the activity log.\n"
    ".SH ENVIRONMENT\n"
    ".TP\nTOVIK_CONFIG\n"
    "The settings file, as \\fB\\-\\-config\\fR.\n"
    ".TP\nTOVIK_PASSPHRASE\n"
    "The web UI passphrase for \\fBtovik serve\\fR.\n"
    ".SH SIGNALS\n"
    "\\fBtovik serve\\fR stops gracefully on SIGTERM and SIGINT and loads its TLS certificate and key again on "
    "SIGHUP.\n";

}  // namespace

std::string RenderManPage(const Command& root, const std::string& version) {
  std::ostringstream page;
  page << ".TH TOVIK 1 \"\" \"tovik " << roff(version) << "\" \"User Commands\"\n"
       << ".SH NAME\ntovik \\- manage KVM virtual machines through libvirt\n"
       << ".SH SYNOPSIS\n.B tovik\n[\\fIcommand\\fR] [\\fIflags\\fR]\n"
       << ".SH DESCRIPTION\n"
       << roff(root.Spec().short_help) << "\n"
       << ".SH GLOBAL FLAGS\n";
  for (const auto& flag : root.LocalFlags()) page << flagEntry(flag);
  page << ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nHelp for any command.\n"
       << ".SH COMMANDS\n";
  for (const Command* child : root.Children()) addCommand(*child, page);
  page << kFiles;
  return page.str();
}

}  // namespace tovik::cmd
