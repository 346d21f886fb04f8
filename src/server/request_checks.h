#pragma once

// Checks every API request meets before its handler, and what the one log
// line of a failed request names.

#include <optional>
#include <string>
#include <string_view>

#include "server/http/request.h"

namespace tovik::server {

// The first name or description of the request that holds a NUL character:
// a path parameter, or a string under a JSON body key whose name contains
// "name" or "description" (any case, at any depth; only when `with_body`:
// a streaming route's body is its handler's to read); nullopt when none does.
std::optional<std::string> NameWithNUL(const http::Request& request, bool with_body);

// What a request acts on, for its log line: the path parameters
// ("uuid=…, snapshotName=…"), else the body's "name" when `with_body` ("" when neither).
std::string RequestTarget(const http::Request& request, bool with_body);

// The one ERROR line of a request that failed inside the server: the route
// ("POST /api/vms"), what it acts on and the cause.
void LogRequestFailure(std::string_view route, std::string_view target, std::string_view cause);

}  // namespace tovik::server
