#include "support/reply_schema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "server/openapi.h"
#include "server/routes.h"
#include "support/http_client.h"

namespace tovik::testsupport {

namespace {

using Json = nlohmann::ordered_json;

bool hasType(const Json& value, const std::string& type) {
  if (type == "null") return value.is_null();
  if (type == "boolean") return value.is_boolean();
  if (type == "string") return value.is_string();
  if (type == "integer") return value.is_number_integer();
  if (type == "number") return value.is_number();
  if (type == "array") return value.is_array();
  if (type == "object") return value.is_object();
  return false;
}

std::string kindOf(const Json& value) { return value.type_name(); }

std::string mismatch(const Json& document, const Json& schema, const Json& value, const std::string& where, int depth);

std::string refTarget(const Json& document, const std::string& ref, const Json*& target) {
  const std::string prefix = "#/components/schemas/";
  if (!ref.starts_with(prefix)) return "unknown reference " + ref;
  const Json& named = document["components"]["schemas"];
  const std::string name = ref.substr(prefix.size());
  if (!named.contains(name)) return "unknown schema " + name;
  target = &named[name];
  return "";
}

std::string objectMismatch(const Json& document, const Json& schema, const Json& value, const std::string& where,
                           int depth) {
  if (schema.contains("required")) {
    for (const Json& key : schema["required"]) {
      if (!value.contains(key.get<std::string>())) return where + ": missing key \"" + key.get<std::string>() + "\"";
    }
  }
  const bool closed = schema.contains("properties") && !schema.contains("additionalProperties");
  for (const auto& [key, item] : value.items()) {
    std::string inner = where;
    inner += '.';
    inner += key;
    if (schema.contains("properties") && schema["properties"].contains(key)) {
      if (std::string why = mismatch(document, schema["properties"][key], item, inner, depth + 1); !why.empty())
        return why;
    } else if (schema.contains("additionalProperties")) {
      if (std::string why = mismatch(document, schema["additionalProperties"], item, inner, depth + 1); !why.empty())
        return why;
    } else if (closed) {
      return inner + ": key not in the record";
    }
  }
  return "";
}

std::string mismatch(const Json& document, const Json& schema, const Json& value, const std::string& where, int depth) {
  if (depth > 64) return where + ": schema nested too deep";
  if (schema.contains("$ref")) {
    const Json* target = nullptr;
    if (std::string why = refTarget(document, schema["$ref"].get<std::string>(), target); !why.empty()) {
      return where + ": " + why;
    }
    return mismatch(document, *target, value, where, depth + 1);
  }
  if (schema.contains("anyOf")) {
    std::string reasons;
    for (const Json& option : schema["anyOf"]) {
      std::string why = mismatch(document, option, value, where, depth + 1);
      if (why.empty()) return "";
      reasons += (reasons.empty() ? "" : "; ") + why;
    }
    return reasons;
  }
  if (schema.contains("type")) {
    const std::string type = schema["type"].get<std::string>();
    if (!hasType(value, type)) return where + ": expected " + type + ", got " + kindOf(value);
  }
  if (schema.contains("enum")) {
    const Json& listed = schema["enum"];
    if (std::find(listed.begin(), listed.end(), value) == listed.end()) {
      return where + ": " + value.dump() + " is not one of " + listed.dump();
    }
  }
  if (schema.contains("minimum") && value.is_number() && value.get<double>() < schema["minimum"].get<double>()) {
    return where + ": below the minimum";
  }
  if (value.is_array() && schema.contains("items")) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      std::string why = mismatch(document, schema["items"], value[i], where + "[" + std::to_string(i) + "]", depth + 1);
      if (!why.empty()) return why;
    }
  }
  if (value.is_object()) return objectMismatch(document, schema, value, where, depth);
  return "";
}

// "/api/vms/{uuid}" against "/api/vms/abc": same segment count, braces match any non-empty segment.
bool pathMatches(const std::string& pattern, const std::string& path) {
  std::size_t p = 0;
  std::size_t q = 0;
  while (p < pattern.size() && q < path.size()) {
    if (pattern[p] == '{') {
      const std::size_t close = pattern.find('}', p);
      const std::size_t slash = path.find('/', q);
      const std::size_t end = slash == std::string::npos ? path.size() : slash;
      if (end == q) return false;
      p = close + 1;
      q = end;
    } else {
      if (pattern[p] != path[q]) return false;
      ++p;
      ++q;
    }
  }
  return p == pattern.size() && q == path.size();
}

// Literal routes first: "/api/vms/from-template" before "/api/vms/{uuid}".
const server::RouteSpec* routeOf(const std::string& method, const std::string& path) {
  const server::RouteSpec* best = nullptr;
  for (auto table : {server::RootRoutes(), server::APIRoutes()}) {
    for (const server::RouteSpec& route : table) {
      if (route.method != method || !pathMatches(std::string(route.path), path)) continue;
      const bool literal = route.path.find('{') == std::string_view::npos;
      if (!best || literal) best = &route;
    }
  }
  return best;
}

std::string pathOfURL(const std::string& url) {
  const std::size_t scheme = url.find("://");
  const std::size_t start = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (start == std::string::npos) return "/";
  const std::size_t end = url.find_first_of("?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Every executable with the server tests' helpers checks the replies its CurlClients receive.
const bool kObserving = [] {
  SetReplyObserver(&CheckReplyAgainstSchema);
  return true;
}();

}  // namespace

const Json& APIDocument() {
  static const Json document = server::BuildOpenAPIDocument(server::RootRoutes(), server::APIRoutes());
  return document;
}

std::string SchemaMismatch(const Json& document, const Json& schema, const Json& value) {
  return mismatch(document, schema, value, "$", 0);
}

std::optional<Json> ReplySchemaOf(const std::string& method, const std::string& path, long status) {
  const server::RouteSpec* route = routeOf(method, path);
  if (route == nullptr || route->doc.media != server::ReplyMedia::kJSON ||
      (status != route->doc.status && status != route->doc.same_body_status)) {
    return std::nullopt;
  }
  const Json& operation = APIDocument()["paths"][std::string(route->path)][lowerCase(method)];
  const Json& reply = operation["responses"][std::to_string(status)];
  if (!reply.contains("content")) return std::nullopt;
  return reply["content"]["application/json"]["schema"];
}

void CheckReplyAgainstSchema(const std::string& method, const std::string& url, long status, const std::string& body) {
  const std::string path = pathOfURL(url);
  std::optional<Json> schema = ReplySchemaOf(method, path, status);
  if (!schema) return;
  Json value = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return;
  std::string why = SchemaMismatch(APIDocument(), *schema, value);
  if (!why.empty()) ADD_FAILURE() << method << " " << path << " reply does not fit its schema: " << why;
}

}  // namespace tovik::testsupport
