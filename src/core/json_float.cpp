/*
 * Picks fixed or scientific notation by magnitude, lets std::to_chars find the shortest digits,
 * then trims a padded negative exponent.
 */
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "core/json.h"

namespace tovik::core {

namespace {

// "1e-07" -> "1e-7" (the exponent keeps two digits only when positive).
void shortenNegativeExponent(std::string& text) {
  const std::size_t size = text.size();
  // Matches only a two-digit exponent with a leading zero: "1e-10" and "1e-100" stay as they are.
  if (size >= 4 && text[size - 4] == 'e' && text[size - 3] == '-' && text[size - 2] == '0') {
    text.erase(size - 2, 1);
  }
}

}  // namespace

std::string FormatJSONFloat(double value) {
  if (!std::isfinite(value)) return "null";
  const double magnitude = std::fabs(value);
  // Zero is excluded because it lies below 1e-6 and would print as "0e+00".
  const bool scientific = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  char buffer[64];
  const auto format = scientific ? std::chars_format::scientific : std::chars_format::fixed;
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), value, format);
  if (error != std::errc()) return "null";
  std::string text(buffer, end);
  if (scientific) shortenNegativeExponent(text);
  return text;
}

}  // namespace tovik::core
