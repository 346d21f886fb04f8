/*
 * Words command line failures and reports them on standard error. The two report functions write
 * the error line both before and after the usage or hint, and return the exit status. The message
 * functions only build text; one of them recognises the parser's errors by their wording, so it
 * depends on that wording staying the same.
 */
#include "cmd/command_line_errors.h"

#include <algorithm>
#include <cctype>
#include <iostream>

#include "cmd/help.h"

namespace tovik::cmd {

namespace {

void errorLine(const std::string& message) { std::cerr << "Error: " << message << "\n"; }

std::string lowerCase(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Edit distance between two words, letter case ignored.
std::size_t editDistance(const std::string& from, const std::string& to) {
  const std::string a = lowerCase(from);
  const std::string b = lowerCase(to);
  // One row of the Levenshtein table is enough: after round i, row[j] is the distance from the
  // first i letters of a to the first j letters of b.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      // Here row[j] still holds the previous round's value (drop a letter), row[j - 1] this
      // round's (insert one), and diagonal the previous round's left neighbour (keep or
      // substitute).
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The "Did you mean this?" block for a mistyped command word: the commands
// (the help command aside) within two edits of it or beginning with it.
std::string suggestionsFor(const Command& root, const std::string& word) {
  // Two neighbouring letters swapped cost two edits, so "strat" still suggests "start".
  constexpr std::size_t kMaximumDistance = 2;
  std::string block;
  for (const Command* child : root.Children()) {
    if (child->Name() == "help") continue;
    // With position 0, rfind can match only at the start, which makes this a prefix test; an empty
    // word matches every name.
    bool prefix = lowerCase(child->Name()).rfind(lowerCase(word), 0) == 0;
    if (prefix || editDistance(word, child->Name()) <= kMaximumDistance) block += "\t" + child->Name() + "\n";
  }
  return block.empty() ? "" : "\n\nDid you mean this?\n" + block;
}

}  // namespace

int ReportCommandLineError(const Command& command, const std::string& message) {
  errorLine(message);
  std::cerr << UsageText(command) << "\n";
  errorLine(message);
  return 1;
}

int ReportUnknownCommand(const Command& root, const std::string& word) {
  std::string message = "unknown command \"" + word + "\" for \"" + root.Path() + "\"" + suggestionsFor(root, word);
  errorLine(message);
  std::cerr << "Run '" << root.Path() << " --help' for usage.\n";
  errorLine(message);
  return 1;
}

std::string RequiredFlagsMessage(const std::vector<std::string>& names) {
  std::string quoted;
  for (const auto& name : names) quoted += (quoted.empty() ? "\"" : ", \"") + name + "\"";
  return "required flag(s) " + quoted + " not set";
}

std::string UnknownFlagMessage(const std::vector<std::string>& unplaced) {
  if (unplaced.empty()) return "unknown flag";
  const std::string& word = unplaced.front();
  // "--size=3" is reported as "--size"; without "=" the whole word is kept.
  if (word.rfind("--", 0) == 0) return "unknown flag: " + word.substr(0, word.find('='));
  // The size check sends a lone "-" on to the last case; "-xv" is reported as 'x' in -xv.
  if (word.size() > 1 && word[0] == '-') return "unknown shorthand flag: '" + word.substr(1, 1) + "' in " + word;
  return "unknown argument: " + word;
}

std::string FlagValueMessage(const std::string& parser_message) {
  static const std::string kConversion = "Could not convert: ";
  if (parser_message.rfind(kConversion, 0) == 0) {
    std::string rest = parser_message.substr(kConversion.size());
    // From "--force = maybe" the flag is the part before the separator, and the value "maybe"
    // starts three characters after it.
    std::size_t separator = rest.find(" = ");
    if (separator != std::string::npos) {
      std::string value = rest.substr(separator + 3);
      return "invalid argument \"" + value + "\" for \"" + rest.substr(0, separator) +
             "\" flag: strconv.ParseBool: parsing \"" + value + "\": invalid syntax";
    }
  }
  std::size_t colon = parser_message.find(": ");
  // All three signs must be present, as in "--name: 1 required TEXT missing", which becomes "flag
  // needs an argument: --name".
  bool missing_value = colon != std::string::npos && parser_message.rfind("--", 0) == 0 &&
                       parser_message.find(" required ", colon) != std::string::npos &&
                       parser_message.ends_with(" missing");
  if (missing_value) return "flag needs an argument: " + parser_message.substr(0, colon);
  return parser_message;
}

}  // namespace tovik::cmd
