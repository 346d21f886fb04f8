#pragma once

// JSON Schema (draft 2020-12, the dialect of OpenAPI 3.1) of the values the
// record codec writes, derived from the same field lists (json_codec.h):
// a record is an object of its keys; keys of OmitEmpty fields may be absent,
// every other key is always written. Each record becomes one named schema
// (its type's name without namespaces) referred to with "$ref". A OneOf
// field's schema lists its texts ("enum").
//
// Read as a request body, a record needs none of its keys (the decoder
// keeps the defaults of those left out): the schemas of request mode list
// no required keys, and a record described in both modes gets a second
// schema, "<name>Input" when replies were described first ("<name>Output"
// the other way round).

#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "core/json_codec.h"

namespace tovik::core {

// "VM_Summary" for tovik::core::VM_Summary.
std::string RecordSchemaName(const std::type_info& type);

class JSONSchemaSet {
 public:
  // The schema of a value of type T; records are added to the named schemas
  // and referred to under ref_prefix ("#/components/schemas/").
  template <typename T>
  nlohmann::ordered_json SchemaFor();

  // The named schemas, by name.
  const nlohmann::ordered_json& named() const { return named_; }

  std::string ref_prefix = "#/components/schemas/";
  bool requests = false;  // schemas of request bodies (see above)

 private:
  template <typename T>
  nlohmann::ordered_json recordSchema();

  // The schema name of a record in the current mode.
  std::string nameFor(const std::string& record_name);

  nlohmann::ordered_json named_ = nlohmann::ordered_json::object();
  std::map<std::string, bool> mode_of_;  // schema name -> made in request mode
};

template <typename T>
nlohmann::ordered_json JSONSchemaSet::SchemaFor() {
  using namespace json_detail;
  using Json = nlohmann::ordered_json;
  if constexpr (std::is_same_v<T, std::string>) {
    return Json{{"type", "string"}};
  } else if constexpr (std::is_same_v<T, bool>) {
    return Json{{"type", "boolean"}};
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    return Json{{"type", "integer"}, {"minimum", 0}};
  } else if constexpr (std::is_integral_v<T>) {
    return Json{{"type", "integer"}};
  } else if constexpr (std::is_floating_point_v<T>) {
    return Json{{"type", "number"}};
  } else if constexpr (IsOptional<T>::value) {
    return Json{{"anyOf", Json::array({SchemaFor<typename T::value_type>(), Json{{"type", "null"}}})}};
  } else if constexpr (IsVector<T>::value) {
    return Json{{"type", "array"}, {"items", SchemaFor<typename T::value_type>()}};
  } else if constexpr (IsStringMap<T>::value) {
    return Json{{"type", "object"}, {"additionalProperties", SchemaFor<typename T::mapped_type>()}};
  } else if constexpr (kIsJSONValue<T>) {
    return Json::object();  // any value
  } else {
    static_assert(JSONRecord<T>, "type has no JSONFields list");
    const std::string name = nameFor(RecordSchemaName(typeid(T)));
    if (!named_.contains(name)) {
      named_[name] = Json::object();  // taken before the fields, so a record may refer to itself
      named_[name] = recordSchema<T>();
    }
    return Json{{"$ref", ref_prefix + name}};
  }
}

template <typename T>
nlohmann::ordered_json JSONSchemaSet::recordSchema() {
  using Json = nlohmann::ordered_json;
  Json properties = Json::object();
  Json required = Json::array();
  auto add = [&](const auto& field, const auto& member) {
    using Member = std::decay_t<decltype(member)>;
    const std::string key(field.key);
    properties[key] = SchemaFor<Member>();
    if (!field.values.empty()) {
      Json values = Json::array();
      for (std::string_view value : field.values) values.push_back(std::string(value));
      properties[key]["enum"] = std::move(values);
    }
    if (!field.omit_empty) required.push_back(key);
  };
  json_detail::forEachField(T{}, add);
  Json schema = {{"type", "object"}, {"properties", std::move(properties)}};
  if (!requests) schema["required"] = std::move(required);
  return schema;
}

}  // namespace tovik::core
