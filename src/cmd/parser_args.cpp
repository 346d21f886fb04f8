/*
 * Rewrites the command-line words for the parser in one pass, then reverses the list.
 */
#include "cmd/parser_args.h"

#include <algorithm>

namespace tovik::cmd {

namespace {

bool endsWithEquals(const std::string& word) {
  // "--name=" matches; "--=" has no name and "--a=b=" already holds a value, so both stay whole.
  return word.size() > 3 && word.rfind("--", 0) == 0 && word.back() == '=' && word.find('=') == word.size() - 1;
}

}  // namespace

std::vector<std::string> ParserArgs(const std::vector<std::string>& words) {
  std::vector<std::string> args;
  bool positional_only = false;
  for (const std::string& word : words) {
    if (positional_only) {
      args.push_back(word);
      continue;
    }
    // Set after the test above, so it takes effect from the next word.
    positional_only = word == "--";
    if (word == "++") {
      args.emplace_back(kPlusPlusStandIn);
    } else if (endsWithEquals(word)) {
      args.push_back(word.substr(0, word.size() - 1));
      args.emplace_back();
    } else {
      args.push_back(word);
    }
  }
  std::reverse(args.begin(), args.end());
  return args;
}

}  // namespace tovik::cmd
