/*
 * Generates a bash script from the command tree: a table that maps each command path to the words
 * that may follow it, then a fixed function that looks up the typed path. The tree is read when
 * the script is built, so commands added later do not appear in it.
 */
#include "cmd/completion.h"

namespace tovik::cmd {

namespace {

constexpr const char* kScriptHead =
    "# bash completion for tovik\n"
    "declare -A _tovik_words=(\n";
// A typed word extends the path only if the longer path is a key in the table, so flags and
// arguments in between are skipped.
constexpr const char* kScriptTail =
    ")\n"
    "_tovik() {\n"
    "  local path=\"tovik\" word i\n"
    "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
    "    word=\"${COMP_WORDS[i]}\"\n"
    "    if [[ -n \"${_tovik_words[\"$path $word\"]+x}\" ]]; then path=\"$path $word\"; fi\n"
    "  done\n"
    "  COMPREPLY=($(compgen -W \"${_tovik_words[$path]}\" -- \"${COMP_WORDS[COMP_CWORD]}\"))\n"
    "}\n"
    "complete -F _tovik tovik\n";

std::string wordsOf(const Command& command) {
  std::string words;
  for (const Command* child : command.Children()) {
    words += child->Name() + " ";
    for (const auto& alias : child->Spec().aliases) words += alias + " ";
  }
  for (const auto& flag : command.LocalFlags()) words += "--" + flag.name + " ";
  for (const auto& flag : command.InheritedFlags()) words += "--" + flag.name + " ";
  return words + "--help";
}

// One entry per path through the tree, aliases included.
void addEntries(const Command& command, const std::string& path, std::string& script) {
  script += "  [\"" + path + "\"]=\"" + wordsOf(command) + "\"\n";
  for (const Command* child : command.Children()) {
    addEntries(*child, path + " " + child->Name(), script);
    // An alias repeats the child's whole subtree under its own path, so a child with two aliases
    // is written three times.
    for (const auto& alias : child->Spec().aliases) addEntries(*child, path + " " + alias, script);
  }
}

}  // namespace

std::string BashCompletionScript(const Command& root) {
  std::string script = kScriptHead;
  // The root's name must be "tovik", because the fixed function starts its lookup from that path.
  addEntries(root, root.Name(), script);
  return script + kScriptTail;
}

}  // namespace tovik::cmd
