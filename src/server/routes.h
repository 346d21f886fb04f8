#pragma once

// The route table: every route with its method, path, handler, the scope a
// credential needs for it and what the API document says about it (its
// request and reply records).

#include <span>
#include <string_view>

#include "core/json_schema.h"
#include "server/access/scope.h"
#include "server/handlers.h"

namespace tovik::server {

// The schema of a body: a record, a list of records, any JSON value.
using SchemaOf = nlohmann::ordered_json (*)(core::JSONSchemaSet& schemas);

template <typename T>
nlohmann::ordered_json SchemaOfRecord(core::JSONSchemaSet& schemas) {
  return schemas.SchemaFor<T>();
}
template <typename T>
inline constexpr SchemaOf kRecord = &SchemaOfRecord<T>;

// What a successful reply carries.
enum class ReplyMedia { kJSON, kText, kNone, kEventStream, kWebSocket, kPrometheus, kPNG };

// Who may call a route: anyone, the API key or a session (the API group), the
// API key alone.
enum class RouteAccess { kPublic, kAPI, kBearer };

struct RouteDoc {
  SchemaOf request = nullptr;  // the JSON body's record; none when the route reads no JSON body
  SchemaOf reply = nullptr;    // the JSON reply's record (ReplyMedia::kJSON)
  int status = 200;            // of a successful reply
  int same_body_status = 0;    // another status answered with the same reply record (0: none)
  ReplyMedia media = ReplyMedia::kJSON;
  std::string_view query;  // optional query parameters, comma-separated
  bool multipart = false;  // the body is multipart/form-data (file uploads)
};

struct RouteSpec {
  std::string_view method;
  std::string_view path;  // the full path ("/api/vms/{uuid}")
  std::string_view handler_name;
  ServerHandler handler;
  Scope scope;             // what a credential needs to use the route
  bool streaming = false;  // the handler reads the body itself, without the size limit
  RouteDoc doc;
  RouteAccess access = RouteAccess::kPublic;
};

// Routes of the root, outside the API middleware (health, console WebSocket,
// the API document, the Prometheus metrics).
std::span<const RouteSpec> RootRoutes();
// Routes of the API group, mounted at "/api" behind the API key or a session.
std::span<const RouteSpec> APIRoutes();

// Whether the route also answers under "/api/hosts/{host}" for one host:
// every route of the API group and the console sockets, but those of the
// server as a whole (the host registry, the fleet).
bool HasHostForm(const RouteSpec& route);

// Fills the server's router: the root routes, the API group, the web group
// (GET "/*", the static files, behind the web session).
void SetupRoutes(Server& server);

}  // namespace tovik::server
