#include "cmd/completion.h"

#include <utility>
#include <vector>

namespace tovik::cmd {

namespace {

// Each path through the tree (aliases included) and the words that may follow it.
using Entries = std::vector<std::pair<std::string, std::string>>;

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

std::string below(const std::string& path, const std::string& word) {
  std::string joined = path;
  joined += ' ';
  joined += word;
  return joined;
}

void addEntries(const Command& command, const std::string& path, Entries& entries) {
  entries.emplace_back(path, wordsOf(command));
  for (const Command* child : command.Children()) {
    addEntries(*child, below(path, child->Name()), entries);
    for (const auto& alias : child->Spec().aliases) addEntries(*child, below(path, alias), entries);
  }
}

Entries entriesOf(const Command& root) {
  Entries entries;
  addEntries(root, root.Name(), entries);
  return entries;
}

// Each entry as `open path middle words close`.
std::string entryLines(const Command& root, const char* open, const char* middle, const char* close) {
  std::string lines;
  for (const auto& [path, words] : entriesOf(root)) {
    lines += open;
    lines += path;
    lines += middle;
    lines += words;
    lines += close;
  }
  return lines;
}

constexpr const char* kBashHead =
    "# bash completion for tovik\n"
    "declare -A _tovik_words=(\n";
constexpr const char* kBashTail =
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

constexpr const char* kZshHead =
    "#compdef tovik\n"
    "# zsh completion for tovik\n"
    "typeset -gA _tovik_words\n"
    "_tovik_words=(\n";
constexpr const char* kZshTail =
    ")\n"
    "_tovik() {\n"
    "  local tree_path=\"tovik\" word i\n"
    "  for ((i = 2; i < CURRENT; i++)); do\n"
    "    word=\"${words[i]}\"\n"
    "    if (( ${+_tovik_words[\"$tree_path $word\"]} )); then tree_path=\"$tree_path $word\"; fi\n"
    "  done\n"
    "  compadd -- ${=_tovik_words[$tree_path]}\n"
    "}\n"
    "if (( $+functions[compdef] )); then compdef _tovik tovik; fi\n";

constexpr const char* kFishHead =
    "# fish completion for tovik\n"
    "function __tovik_words\n"
    "    switch \"$argv\"\n";
constexpr const char* kFishTail =
    "        case '*'\n"
    "            return 1\n"
    "    end\n"
    "end\n"
    "function __tovik_complete\n"
    "    set -l tree_path tovik\n"
    "    set -l tokens (commandline -opc)\n"
    "    for word in $tokens[2..-1]\n"
    "        if __tovik_words \"$tree_path $word\" >/dev/null\n"
    "            set tree_path \"$tree_path $word\"\n"
    "        end\n"
    "    end\n"
    "    __tovik_words $tree_path | string split ' '\n"
    "end\n"
    "complete -c tovik -f -a '(__tovik_complete)'\n";

}  // namespace

std::string BashCompletionScript(const Command& root) {
  return kBashHead + entryLines(root, "  [\"", "\"]=\"", "\"\n") + kBashTail;
}

std::string ZshCompletionScript(const Command& root) {
  return kZshHead + entryLines(root, "  '", "' '", "'\n") + kZshTail;
}

std::string FishCompletionScript(const Command& root) {
  return kFishHead + entryLines(root, "        case '", "'\n            echo '", "'\n") + kFishTail;
}

}  // namespace tovik::cmd
