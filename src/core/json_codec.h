#pragma once

// The record codec: one field list per struct drives both JSON directions.
//
// A struct takes part by a constexpr function JSONFields found by
// argument-dependent lookup, declared next to the struct in its own namespace:
//
//   struct ActionRequest { std::string Action; std::optional<bool> Force; };
//   constexpr auto JSONFields(core::JSONTag<ActionRequest>) {
//     using T = ActionRequest;
//     return std::tuple{core::Field("action", &T::Action), core::OmitEmpty("force", &T::Force)};
//   }
//
// Field types: std::string, bool, integers, double, std::optional<X> (a list
// never filled or an absent reference), std::vector<X>, std::map<std::string,
// X> (keys sorted), nlohmann::ordered_json / nlohmann::json (any value) and
// other structs with field lists. Embed(&T::Inner) puts the fields of a
// struct member at the outer level (one flat object). OneOf names the only
// texts a string field holds: reading another is an error, and the API
// document lists them.

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/result.h"

namespace tovik::core {

template <typename T>
struct JSONTag {};

template <typename Owner, typename Member>
struct JSONField {
  std::string_view key;
  Member Owner::*member;
  bool omit_empty;
  std::span<const std::string_view> values = {};  // the texts a OneOf field holds; empty: any
};

template <typename Owner, typename Member>
struct JSONEmbedded {
  Member Owner::*member;
};

// A field written under `key` always.
template <typename Owner, typename Member>
constexpr JSONField<Owner, Member> Field(std::string_view key, Member Owner::*member) {
  return {key, member, false};
}

// A field left out when it holds its zero value ("", 0, false, an empty or
// absent list, an absent reference). Structs are never empty.
template <typename Owner, typename Member>
constexpr JSONField<Owner, Member> OmitEmpty(std::string_view key, Member Owner::*member) {
  return {key, member, true};
}

// A text field written under `key` always, holding one of `values` (kept in
// static storage: `inline constexpr std::array<std::string_view, N>`).
template <typename Owner, std::size_t N>
constexpr JSONField<Owner, std::string> OneOf(std::string_view key, std::string Owner::*member,
                                              const std::array<std::string_view, N>& values) {
  return {key, member, false, values};
}

// The fields of a struct member, flattened into the outer object.
template <typename Owner, typename Member>
constexpr JSONEmbedded<Owner, Member> Embed(Member Owner::*member) {
  return {member};
}

template <typename T>
concept JSONRecord = requires {
  JSONFields(JSONTag<T>{});
};

template <typename T>
nlohmann::ordered_json ToJSONValue(const T& value);
template <typename T>
Status FromJSONValue(const nlohmann::ordered_json& value, T& out, std::string_view what = "value");

namespace json_detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <typename T>
struct IsStringMap : std::false_type {};
template <typename T, typename C, typename A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};

template <typename T>
struct IsEmbedded : std::false_type {};
template <typename O, typename M>
struct IsEmbedded<JSONEmbedded<O, M>> : std::true_type {};

template <typename T>
constexpr bool kIsJSONValue = std::is_same_v<T, nlohmann::ordered_json> || std::is_same_v<T, nlohmann::json>;

template <typename T>
inline constexpr auto kFields = JSONFields(JSONTag<T>{});

// Whether an omit-empty field is left out: empty text, lists and maps, zero
// numbers and false, an absent optional (or one holding an empty list or map),
// a JSON null.
template <typename T>
bool isEmpty(const T& value) {
  if constexpr (std::is_same_v<T, std::string> || IsVector<T>::value || IsStringMap<T>::value) {
    return value.empty();
  } else if constexpr (std::is_arithmetic_v<T>) {
    return value == T{};
  } else if constexpr (IsOptional<T>::value) {
    if (!value.has_value()) return true;
    using Inner = typename T::value_type;
    if constexpr (IsVector<Inner>::value || IsStringMap<Inner>::value) return value->empty();
    return false;
  } else if constexpr (kIsJSONValue<T>) {
    return value.is_null();
  } else {
    return false;
  }
}

// visit(field, member) for every field, embedded ones flattened (field: its
// JSONField, with key, omit_empty and values).
template <typename T, typename Visit>
void forEachField(const T& object, Visit& visit) {
  std::apply(
      [&](const auto&... fields) {
        auto one = [&](const auto& field) {
          if constexpr (IsEmbedded<std::decay_t<decltype(field)>>::value) {
            forEachField(object.*(field.member), visit);
          } else {
            visit(field, object.*(field.member));
          }
        };
        (one(fields), ...);
      },
      kFields<T>);
}

// apply(field, member) for the first field (declaration order, flattened)
// whose key satisfies matches(key); false when none does.
template <typename T, typename Matches, typename Apply>
bool applyToField(T& object, const Matches& matches, Apply& apply) {
  return std::apply(
      [&](const auto&... fields) {
        auto one = [&](const auto& field) -> bool {
          if constexpr (IsEmbedded<std::decay_t<decltype(field)>>::value) {
            return applyToField(object.*(field.member), matches, apply);
          } else {
            if (!matches(field.key)) return false;
            apply(field, object.*(field.member));
            return true;
          }
        };
        return (one(fields) || ...);
      },
      kFields<T>);
}

// A OneOf field's text: `what` "<text>" is not one of a, b, c.
inline Status checkOneOf(const std::string& text, std::span<const std::string_view> values, std::string_view what) {
  std::string listed;
  for (std::string_view value : values) {
    if (value == text) return {};
    listed += (listed.empty() ? "" : ", ") + std::string(value);
  }
  return Error(std::string(what) + " \"" + text + "\" is not one of " + listed, ErrorKind::kInvalidArgument);
}

template <typename T>
nlohmann::ordered_json recordToJSON(const T& record) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  auto& entries = object.get_ref<nlohmann::ordered_json::object_t&>();
  auto visit = [&](const auto& field, const auto& member) {
    if (field.omit_empty && isEmpty(member)) return;
    entries.emplace_back(std::string(field.key), ToJSONValue(member));
  };
  forEachField(record, visit);
  return object;
}

template <typename T>
Status recordFromJSON(const nlohmann::ordered_json& value, T& record, std::string_view what) {
  if (!value.is_object()) return JSONTypeError(value, what);
  for (const auto& [key, item] : value.items()) {
    Status status;
    auto apply = [&](const auto& field, auto& member) {
      const std::string field_what = std::string("field ") + std::string(field.key);
      status = FromJSONValue(item, member, field_what);
      if constexpr (std::is_same_v<std::decay_t<decltype(member)>, std::string>) {
        if (status && !field.values.empty()) status = checkOneOf(member, field.values, field_what);
      }
    };
    auto exact = [&](std::string_view field_key) { return field_key == key; };
    auto folded = [&](std::string_view field_key) { return JSONKeyFoldEquals(key, field_key); };
    if (!applyToField(record, exact, apply)) applyToField(record, folded, apply);
    if (!status) return status;
  }
  return {};
}

template <typename T>
Status listFromJSON(const nlohmann::ordered_json& value, T& list, std::string_view what) {
  if (!value.is_array()) return JSONTypeError(value, what);
  list.resize(value.size());
  for (std::size_t index = 0; index < value.size(); ++index) {
    Status status = FromJSONValue(value[index], list[index], what);
    if (!status) return status;
  }
  return {};
}

template <typename T>
Status mapFromJSON(const nlohmann::ordered_json& value, T& map, std::string_view what) {
  if (!value.is_object()) return JSONTypeError(value, what);
  for (const auto& [key, item] : value.items()) {
    typename T::mapped_type element{};
    Status status = FromJSONValue(item, element, what);
    if (!status) return status;
    map.insert_or_assign(key, std::move(element));
  }
  return {};
}

// What a JSON null does to a field: an optional becomes absent, a list or map
// empty, a JSON value null; other fields keep their value.
template <typename T>
void clearOnNull(T& out) {
  if constexpr (IsOptional<T>::value) {
    out.reset();
  } else if constexpr (IsVector<T>::value || IsStringMap<T>::value) {
    out.clear();
  } else if constexpr (kIsJSONValue<T>) {
    out = nullptr;
  }
}

nlohmann::ordered_json withoutDuplicateKeys(const nlohmann::ordered_json& value);

}  // namespace json_detail

// A value as an ordered JSON tree (records keep their key order), to embed in
// ad-hoc replies; write it with DumpJSON.
template <typename T>
nlohmann::ordered_json ToJSONValue(const T& value) {
  using namespace json_detail;
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>) {
    return value;
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    return static_cast<std::uint64_t>(value);
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<std::int64_t>(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<double>(value);
  } else if constexpr (IsOptional<T>::value) {
    return value.has_value() ? ToJSONValue(*value) : nlohmann::ordered_json(nullptr);
  } else if constexpr (IsVector<T>::value) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& element : value) array.push_back(ToJSONValue(element));
    return array;
  } else if constexpr (IsStringMap<T>::value) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [key, element] : value) object[key] = ToJSONValue(element);
    return object;
  } else if constexpr (kIsJSONValue<T>) {
    return nlohmann::ordered_json(value);
  } else {
    static_assert(JSONRecord<T>, "type has no JSONFields list");
    return recordToJSON(value);
  }
}

// Strict reading of a parsed value into `out` (rules in json.h). null leaves
// scalars and structs unchanged and clears lists, references and maps; an
// object merges into a struct or a present reference.
template <typename T>
Status FromJSONValue(const nlohmann::ordered_json& value, T& out, std::string_view what) {
  using namespace json_detail;
  if (value.is_null()) {
    clearOnNull(out);
    return {};
  }
  if constexpr (std::is_same_v<T, std::string>) {
    return ReadJSONString(value, out, what);
  } else if constexpr (std::is_same_v<T, bool>) {
    return ReadJSONBool(value, out, what);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    std::uint64_t number = 0;
    Status status = ReadJSONUnsigned(value, std::numeric_limits<T>::max(), number, what);
    if (status) out = static_cast<T>(number);
    return status;
  } else if constexpr (std::is_integral_v<T>) {
    std::int64_t number = 0;
    Status status = ReadJSONSigned(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), number, what);
    if (status) out = static_cast<T>(number);
    return status;
  } else if constexpr (std::is_floating_point_v<T>) {
    double number = 0;
    Status status = ReadJSONFloat(value, std::numeric_limits<T>::max(), number, what);
    if (status) out = static_cast<T>(number);
    return status;
  } else if constexpr (IsOptional<T>::value) {
    if (!out.has_value()) out.emplace();
    return FromJSONValue(value, *out, what);
  } else if constexpr (IsVector<T>::value) {
    return listFromJSON(value, out, what);
  } else if constexpr (IsStringMap<T>::value) {
    return mapFromJSON(value, out, what);
  } else if constexpr (kIsJSONValue<T>) {
    out = T(withoutDuplicateKeys(value));
    return {};
  } else {
    static_assert(JSONRecord<T>, "type has no JSONFields list");
    return recordFromJSON(value, out, what);
  }
}

// Compact (or indented, see DumpJSON) JSON text of a value; no trailing newline.
template <typename T>
std::string EncodeJSON(const T& value, int indent = -1) {
  return DumpJSON(ToJSONValue(value), indent);
}

// Reads a body into an existing value (fields not in the body keep their
// values). On failure the value may be partly filled.
template <typename T>
Status DecodeJSONInto(std::string_view body, T& out, JSONInput input = JSONInput::kFirstValue) {
  Result<nlohmann::ordered_json> parsed = ParseJSON(body, input, /*keep_duplicates=*/true);
  if (!parsed) return parsed.error();
  return FromJSONValue(*parsed, out);
}

// Reads a body into a fresh value.
template <typename T>
Result<T> DecodeJSON(std::string_view body, JSONInput input = JSONInput::kFirstValue) {
  T value{};
  Status status = DecodeJSONInto(body, value, input);
  if (!status) return status.error();
  return value;
}

}  // namespace tovik::core
