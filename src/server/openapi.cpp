#include "server/openapi.h"
#include "server/error_status.h"

#include "core/json.h"
#include "server/auth.h"
#include "server/reply.h"
#include "server/reply_records.h"

namespace tovik::server {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kTitle = "tovik";
constexpr std::string_view kVersion = "0.1.0";

// The names in braces of a path ("/api/vms/{uuid}" gives "uuid").
std::vector<std::string> pathParameterNames(std::string_view path) {
  std::vector<std::string> names;
  for (std::size_t open = path.find('{'); open != std::string_view::npos; open = path.find('{', open + 1)) {
    const std::size_t close = path.find('}', open);
    if (close == std::string_view::npos) break;
    names.emplace_back(path.substr(open + 1, close - open - 1));
  }
  return names;
}

std::vector<std::string> splitNames(std::string_view list) {
  std::vector<std::string> names;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    names.emplace_back(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return names;
}

Json parameters(const RouteSpec& route) {
  Json list = Json::array();
  for (const std::string& name : pathParameterNames(route.path)) {
    list.push_back({{"name", name}, {"in", "path"}, {"required", true}, {"schema", {{"type", "string"}}}});
  }
  for (const std::string& name : splitNames(route.doc.query)) {
    list.push_back({{"name", name}, {"in", "query"}, {"required", false}, {"schema", {{"type", "string"}}}});
  }
  return list;
}

Json content(std::string_view media_type, Json schema) { return {{std::string(media_type), {{"schema", schema}}}}; }

Json requestBody(const RouteSpec& route, core::JSONSchemaSet& schemas) {
  if (route.doc.multipart) {
    Json form = {{"type", "object"},
                 {"properties", {{"file", {{"type", "string"}, {"contentMediaType", "application/octet-stream"}}}}},
                 {"required", {"file"}}};
    return {{"required", true}, {"content", content("multipart/form-data", form)}};
  }
  schemas.requests = true;
  Json schema = route.doc.request(schemas);
  schemas.requests = false;
  return {{"required", true}, {"content", content("application/json", schema)}};
}

Json successReply(const RouteSpec& route, core::JSONSchemaSet& schemas) {
  Json reply = {{"description", "success"}};
  switch (route.doc.media) {
    case ReplyMedia::kJSON:
      reply["content"] = content("application/json", route.doc.reply ? route.doc.reply(schemas) : Json::object());
      break;
    case ReplyMedia::kText: reply["content"] = content("text/plain", {{"type", "string"}}); break;
    case ReplyMedia::kPrometheus: reply["content"] = content("text/plain; version=0.0.4", {{"type", "string"}}); break;
    case ReplyMedia::kPNG:
      reply["content"] = content("image/png", {{"type", "string"}, {"contentMediaType", "image/png"}});
      break;
    case ReplyMedia::kEventStream: reply["content"] = content("text/event-stream", {{"type", "string"}}); break;
    case ReplyMedia::kWebSocket: reply["description"] = "switches to the WebSocket protocol"; break;
    case ReplyMedia::kNone: break;
  }
  return reply;
}

// Failures answer {"error": "<text>"} (as application/json, or as text shaped
// like it) or a plain text line.
Json errorReply(std::string_view description) {
  Json reply = {{"description", std::string(description)}};
  reply["content"] = {{"application/json", {{"schema", {{"$ref", "#/components/schemas/ErrorReply"}}}}},
                      {"text/plain", {{"schema", {{"type", "string"}}}}}};
  return reply;
}

Json security(RouteAccess access) {
  switch (access) {
    case RouteAccess::kPublic: return Json::array();
    case RouteAccess::kBearer: return Json::array({{{"bearerAuth", Json::array()}}});
    case RouteAccess::kAPI: break;
  }
  return Json::array({{{"bearerAuth", Json::array()}}, {{"sessionCookie", Json::array()}}});
}

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// "handleGetVMs" gives "getVMs", "handleVMAction" "vmAction": the leading
// capitals in lower case, but for the one that starts the next word.
std::string operationID(std::string_view handler_name) {
  std::string id(handler_name.substr(handler_name.starts_with("handle") ? 6 : 0));
  std::size_t capitals = 0;
  while (capitals < id.size() && std::isupper(static_cast<unsigned char>(id[capitals]))) ++capitals;
  if (capitals > 1 && capitals < id.size()) --capitals;
  for (std::size_t i = 0; i < capitals; ++i) id[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(id[i])));
  return id;
}

Json operation(const RouteSpec& route, core::JSONSchemaSet& schemas) {
  Json op = {{"operationId", operationID(route.handler_name)}};
  Json list = parameters(route);
  if (!list.empty()) op["parameters"] = std::move(list);
  if (route.doc.request || route.doc.multipart) op["requestBody"] = requestBody(route, schemas);
  Json replies = {{std::to_string(route.doc.status), successReply(route, schemas)}};
  if (route.doc.same_body_status != 0) {
    Json same = successReply(route, schemas);
    same["description"] = "the same record, with a failed check";
    replies[std::to_string(route.doc.same_body_status)] = std::move(same);
  }
  if (route.access != RouteAccess::kPublic)
    replies[std::to_string(StatusFor(Refusal::kUnauthenticated))] = errorReply("no or wrong credentials");
  replies["default"] = errorReply("failure");
  op["responses"] = std::move(replies);
  op["security"] = security(route.access);
  return op;
}

Json securitySchemes() {
  return {{"bearerAuth", {{"type", "http"}, {"scheme", "bearer"}, {"description", "the API key"}}},
          {"sessionCookie",
           {{"type", "apiKey"},
            {"in", "cookie"},
            {"name", std::string(kSessionCookie)},
            {"description", "the web UI's passphrase session"}}}};
}

}  // namespace

Json BuildOpenAPIDocument(std::span<const RouteSpec> root_routes, std::span<const RouteSpec> api_routes) {
  core::JSONSchemaSet schemas;
  schemas.SchemaFor<ErrorReply>();
  // Replies first: a record that is also a request body keeps its plain name for the reply.
  for (std::span<const RouteSpec> table : {root_routes, api_routes}) {
    for (const RouteSpec& route : table) {
      if (route.doc.reply) route.doc.reply(schemas);
    }
  }
  Json paths = Json::object();
  for (std::span<const RouteSpec> table : {root_routes, api_routes}) {
    for (const RouteSpec& route : table) {
      paths[std::string(route.path)][lowerCase(route.method)] = operation(route, schemas);
    }
  }
  Json document = {{"openapi", "3.1.0"},
                   {"info", {{"title", std::string(kTitle)}, {"version", std::string(kVersion)}}},
                   {"paths", std::move(paths)}};
  document["components"] = {{"schemas", schemas.named()}, {"securitySchemes", securitySchemes()}};
  return document;
}

const std::string& OpenAPIDocumentText() {
  static const std::string text = ReplyJSONText(BuildOpenAPIDocument(RootRoutes(), APIRoutes()));
  return text;
}

Outcome handleGetOpenAPIDocument(Server&, http::Request&) { return JSONTextReply(OpenAPIDocumentText()); }

}  // namespace tovik::server
