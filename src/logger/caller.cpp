/*
 * Cuts a compiler-given function signature down to a short name, and a source path to its file
 * name. ShortFunctionName runs the cuts from the outside in: template note, qualifiers, parameter
 * list, then everything before the last component. The helpers pass views into the caller's text
 * and copy nothing until the final string is built.
 */
#include "logger/caller.h"

#include <array>

namespace tovik::logger {
namespace {

// The leading space keeps a name that merely ends in "const" whole.
constexpr std::array<std::string_view, 6> kTrailingQualifiers{" const", " volatile", " &&",
                                                              " &",     " noexcept", " override"};

// Must run first: the note follows the parameter list, so "f(T) [with T = int]" would not end in
// ')' for the later steps.
std::string_view cutTemplateNote(std::string_view name) {
  const auto note = name.find(" [with ");
  return note == std::string_view::npos ? name : name.substr(0, note);
}

std::string_view stripQualifiers(std::string_view name) {
  bool stripped = true;
  // Qualifiers stack, so passes repeat until one removes nothing: "f() const &" loses " &" in the
  // first pass and " const" in the second.
  while (stripped) {
    stripped = false;
    for (const auto qualifier : kTrailingQualifiers) {
      if (name.ends_with(qualifier)) {
        name.remove_suffix(qualifier.size());
        stripped = true;
      }
    }
  }
  return name;
}

// Removes a final "(...)" group, counting nested parentheses.
std::string_view stripParameterList(std::string_view name) {
  if (!name.ends_with(')')) return name;
  int depth = 0;
  for (auto i = name.size(); i-- > 0;) {
    if (name[i] == ')') ++depth;
    if (name[i] == '(' && --depth == 0) return name.substr(0, i);
  }
  // Unbalanced parentheses leave the name unchanged.
  return name;
}

// "ret (* ns::f(args))(more)" declares a function returning a function pointer.
std::string_view stripDeclarator(std::string_view name) {
  // "void (* ns::f(int))(char)" becomes "void (* ns::f(int))", then without its last ')' "void (*
  // ns::f".
  name = stripParameterList(stripQualifiers(name));
  if (!name.ends_with(')')) return name;
  name.remove_suffix(1);
  return stripParameterList(name);
}

// The operator name when the last component is "operator..." ("operator<").
std::string_view operatorName(std::string_view name) {
  const auto position = name.rfind("operator");
  if (position == std::string_view::npos) return {};
  // Rejects names that only contain the word, such as "my_operator".
  if (position > 0 && name[position - 1] != ':' && name[position - 1] != ' ') return {};
  const auto rest = name.substr(position);
  return rest.find("::") == std::string_view::npos ? rest : std::string_view{};
}

// The last component: back to the previous "::" or space outside brackets.
std::string_view lastComponent(std::string_view name) {
  int depth = 0;
  for (auto i = name.size(); i-- > 0;) {
    const char c = name[i];
    if (c == ')' || c == '>') ++depth;
    // An opening bracket without a partner, as stripDeclarator can leave behind, must not push the
    // depth below zero.
    if ((c == '(' || c == '<') && depth > 0) --depth;
    if (depth != 0) continue;
    if (c == ' ' || (c == ':' && i > 0 && name[i - 1] == ':')) return name.substr(i + 1);
  }
  return name;
}

}  // namespace

std::string ShortFunctionName(std::string_view full_name) {
  const auto name = stripDeclarator(cutTemplateNote(full_name));
  if (name.empty()) return "unknown";
  // Operators go first because lastComponent would read the '>' of "operator>" as a bracket and
  // cut "operator bool" at its space.
  if (const auto op = operatorName(name); !op.empty()) return std::string(op);
  const auto component = lastComponent(name);
  return component.empty() ? "unknown" : std::string(component);
}

std::string FileBaseName(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return "unknown";
  return std::string(path.substr(slash + 1));
}

Caller DescribeCaller(const std::source_location& location) {
  return Caller{ShortFunctionName(location.function_name()), FileBaseName(location.file_name()),
                static_cast<std::int64_t>(location.line())};
}

}  // namespace tovik::logger
