#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/json.h"

namespace tovik::core {

namespace {

using Json = nlohmann::ordered_json;

// The kind of a JSON value as the error names it, with the number itself.
std::string describe(const Json& value) {
  if (value.is_number()) return "number " + DumpJSON(value);
  if (value.is_string()) return "string";
  if (value.is_boolean()) return "bool";
  if (value.is_array()) return "array";
  if (value.is_object()) return "object";
  return "null";
}

// One code point of a key, lower-cased, with the two non-ASCII letters that
// fold to ASCII ones (U+017F long s, U+212A Kelvin sign) mapped to them.
char foldedAt(std::string_view text, std::size_t& position) {
  if (text.substr(position, 2) == "\xC5\xBF") {
    position += 2;
    return 's';
  }
  if (text.substr(position, 3) == "\xE2\x84\xAA") {
    position += 3;
    return 'k';
  }
  const char byte = text[position++];
  return (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte - 'A' + 'a') : byte;
}

}  // namespace

Error JSONTypeError(const Json& value, std::string_view what) {
  return Error("json: cannot unmarshal " + describe(value) + " into " + std::string(what), ErrorKind::kInvalidArgument);
}

Status ReadJSONString(const Json& value, std::string& out, std::string_view what) {
  if (!value.is_string()) return JSONTypeError(value, what);
  out = value.get_ref<const std::string&>();
  return {};
}

Status ReadJSONBool(const Json& value, bool& out, std::string_view what) {
  if (!value.is_boolean()) return JSONTypeError(value, what);
  out = value.get<bool>();
  return {};
}

// A parsed number without sign, fraction or exponent is number_unsigned;
// with a minus sign (and no fraction or exponent) number_integer.
Status ReadJSONUnsigned(const Json& value, std::uint64_t max, std::uint64_t& out, std::string_view what) {
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > max) return JSONTypeError(value, what);
  out = value.get<std::uint64_t>();
  return {};
}

Status ReadJSONSigned(const Json& value, std::int64_t min, std::int64_t max, std::int64_t& out, std::string_view what) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(max)) return JSONTypeError(value, what);
    out = static_cast<std::int64_t>(number);
    return {};
  }
  if (!value.is_number_integer()) return JSONTypeError(value, what);
  const auto number = value.get<std::int64_t>();
  if (number < min || number > max) return JSONTypeError(value, what);
  out = number;
  return {};
}

Status ReadJSONFloat(const Json& value, double max, double& out, std::string_view what) {
  if (!value.is_number()) return JSONTypeError(value, what);
  const auto number = value.get<double>();
  if (!std::isfinite(number) || std::fabs(number) > max) return JSONTypeError(value, what);
  out = number;
  return {};
}

bool JSONKeyFoldEquals(std::string_view key, std::string_view field_key) {
  std::size_t key_position = 0;
  std::size_t field_position = 0;
  while (key_position < key.size() && field_position < field_key.size()) {
    if (foldedAt(key, key_position) != foldedAt(field_key, field_position)) return false;
  }
  return key_position == key.size() && field_position == field_key.size();
}

}  // namespace tovik::core
