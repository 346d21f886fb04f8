#include "logger/field_check.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/utf8.h"

namespace tovik::logger {
namespace {

core::Error unsupported(std::string_view what) { return core::Error("json: unsupported value: " + std::string(what)); }

core::Status checkString(const std::string& text) {
  return core::IsValidUTF8(text) ? core::Status() : unsupported("string that is not UTF-8");
}

core::Status checkObject(const nlohmann::ordered_json& object) {
  for (const auto& [key, member] : object.items()) {
    // The key is checked before its member, so a bad key is the error reported when both are bad.
    if (auto status = checkString(key); !status) return status;
    if (auto status = CheckEncodable(member); !status) return status;
  }
  return {};
}

}  // namespace

core::Status CheckEncodable(const nlohmann::ordered_json& value) {
  if (value.is_number_float()) {
    // The JSON library writes NaN and infinities as null, which would lose the value without any
    // error.
    const double number = value.get<double>();
    return std::isfinite(number) ? core::Status() : unsupported(std::isnan(number) ? "NaN" : "infinity");
  }
  if (value.is_string()) return checkString(value.get_ref<const std::string&>());
  if (value.is_binary()) return unsupported("binary data");
  if (value.is_object()) return checkObject(value);
  if (value.is_array()) {
    for (const auto& element : value) {
      if (auto status = CheckEncodable(element); !status) return status;
    }
  }
  // Null, booleans, integers and arrays whose elements passed end here.
  return {};
}

}  // namespace tovik::logger
