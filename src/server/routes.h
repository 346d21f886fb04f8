#pragma once

// The route table: every route with its method, path, handler and the scope
// a credential needs for it.

#include <span>
#include <string_view>

#include "server/access/scope.h"
#include "server/handlers.h"

namespace tovik::server {

struct RouteSpec {
  std::string_view method;
  std::string_view path;  // the full path ("/api/vms/{uuid}")
  std::string_view handler_name;
  ServerHandler handler;
  Scope scope;             // what a credential needs to use the route
  bool streaming = false;  // the handler reads the body itself, without the size limit
};

// Routes of the root, outside the API middleware (health, console WebSocket).
std::span<const RouteSpec> RootRoutes();
// Routes of the API group, mounted at "/api" behind the API key or a session.
std::span<const RouteSpec> APIRoutes();

// Fills the server's router: the root routes, the API group, the web group
// (GET "/*", the static files, behind the web session).
void SetupRoutes(Server& server);

}  // namespace tovik::server
