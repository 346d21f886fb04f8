/*
 * Turns a size such as "1.5T" into gibibytes by splitting off the last character as the unit and
 * parsing the rest as a number. The number's form is checked by hand before conversion, so the
 * accepted syntax does not depend on what the library functions tolerate. Sign, finiteness and
 * upper limit are checked afterwards, on the value.
 */
#include "cmd/size_text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace tovik::cmd {

namespace {

constexpr double kBinaryStep = 1024.0;
constexpr double kGiBLimit = 18446744073709551616.0;  // 2^64: whole GiB counts stay below

std::size_t skipDigits(std::string_view text, std::size_t at) {
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0) ++at;
  return at;
}

// The word must be given in lower case, because only the text is lowered before comparing.
bool equalsIgnoringCase(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
  }
  return true;
}

// Digits with an optional point and fraction, then an optional exponent.
bool isDecimal(std::string_view text) {
  std::size_t integer_end = skipDigits(text, 0);
  std::size_t end = integer_end;
  bool has_digits = integer_end > 0;
  if (end < text.size() && text[end] == '.') {
    std::size_t fraction_end = skipDigits(text, end + 1);
    has_digits = has_digits || fraction_end > end + 1;
    end = fraction_end;
  }
  if (!has_digits) return false;
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    std::size_t exponent = end + 1;
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
    end = skipDigits(text, exponent);
    if (end == exponent) return false;
  }
  return end == text.size();
}

bool isSpecialWord(std::string_view text) {
  return equalsIgnoringCase(text, "inf") || equalsIgnoringCase(text, "infinity") || equalsIgnoringCase(text, "nan");
}

core::Result<double> parseNumber(std::string_view text) {
  const std::string quoted = "parsing \"" + std::string(text) + "\": ";
  std::string_view unsigned_part = text;
  // from_chars does not take a leading plus, so one sign is removed here and a minus is put back
  // at the end. A second sign, as in "+-5", then fails the form check.
  if (!unsigned_part.empty() && (unsigned_part[0] == '+' || unsigned_part[0] == '-')) unsigned_part.remove_prefix(1);
  if (!isDecimal(unsigned_part) && !isSpecialWord(unsigned_part)) return core::Error(quoted + "invalid syntax");
  double value = 0;
  auto [end, error] = std::from_chars(unsigned_part.data(), unsigned_part.data() + unsigned_part.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Too small a magnitude is that nearest value (zero or subnormal), not an error.
    value = std::strtod(std::string(unsigned_part).c_str(), nullptr);
    if (std::isinf(value)) return core::Error(quoted + "value out of range");
    return text[0] == '-' ? -value : value;
  }
  if (error != std::errc() || end != unsigned_part.data() + unsigned_part.size()) {
    return core::Error(quoted + "invalid syntax");
  }
  return text[0] == '-' ? -value : value;
}

// 512M gives 0.5, and 1.5T gives 1536.
core::Result<double> scaleToGiB(double number, char unit) {
  switch (unit) {
    case 'G':
    case 'g': return number;
    case 'M':
    case 'm': return number / kBinaryStep;
    case 'T':
    case 't': return number * kBinaryStep;
    default: return core::Error("unsupported unit: " + std::string(1, unit) + " (use G, M, or T)");
  }
}

}  // namespace

core::Result<double> ParseSizeToGB(std::string_view size_text) {
  if (size_text.empty()) return core::Error("empty size string");
  // The last character is taken as the unit whatever it is. "10" is read as number 1 with unit "0"
  // and fails as an unsupported unit; "G" leaves an empty number and fails as invalid syntax.
  auto number = parseNumber(size_text.substr(0, size_text.size() - 1));
  if (!number) return number.error().Wrap("invalid size value");
  // The words for infinity and not-a-number parse successfully, so they are turned away here.
  // "-0G" passes, since negative zero is not below zero.
  if (!std::isfinite(*number) || *number < 0) {
    return core::Error("invalid size value: size must be a finite, non-negative number");
  }
  auto gibibytes = scaleToGiB(*number, size_text.back());
  // Checked after scaling because the unit decides: 18014398509481984 (2^54) is accepted with G
  // but reaches 2^64 with T.
  if (gibibytes && *gibibytes >= kGiBLimit) return core::Error("invalid size value: size is too large");
  return gibibytes;
}

}  // namespace tovik::cmd
