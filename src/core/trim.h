#pragma once

#include <string_view>

namespace tovik::core {

// The white space of the C locale: space, tab, line feed, carriage return,
// form feed, vertical tab.
inline constexpr std::string_view kWhiteSpace = " \t\n\r\f\v";

// `text` without the leading and trailing characters of `characters`.
constexpr std::string_view Trim(std::string_view text, std::string_view characters = kWhiteSpace) {
  const std::size_t first = text.find_first_not_of(characters);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

}  // namespace tovik::core
