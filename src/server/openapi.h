#pragma once

// The OpenAPI 3.1 document of the route table: every route's path and query
// parameters, JSON request body, reply and error replies, built from the
// table's descriptors and the records' field lists.

#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "server/routes.h"

namespace tovik::server {

// The document of these routes (tests build it from the server's tables).
nlohmann::ordered_json BuildOpenAPIDocument(std::span<const RouteSpec> root_routes,
                                            std::span<const RouteSpec> api_routes);

// The document of RootRoutes() and APIRoutes() as JSON text, built on first use.
const std::string& OpenAPIDocumentText();

}  // namespace tovik::server
