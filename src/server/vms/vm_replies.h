#pragma once

// Texts and helpers shared by the VM handlers.

#include <string>
#include <string_view>

#include "core/records.h"
#include "core/result.h"
#include "server/http/reply.h"
#include "server/http/request.h"

namespace tovik::server {

inline constexpr std::string_view kInvalidJSONBody = "Invalid JSON in request body";

// "/api/vms/<uuid>/serial-console/ws", under "/api/hosts/<host>" for a
// request of that host.
std::string consoleWebSocketPath(const std::string& uuid, const http::Request& request);

// 404 {"error": "VM not found"} when the VM does not exist (the lookup
// failed as not found); the error's own text with 400 or 409 for the
// caller's other mistakes (an unknown action); otherwise a plain 500 of
// `otherwise`, shaped like JSON when `shaped`, and one ERROR line.
void sendVMFailure(http::Reply& reply, const core::Error& error, std::string_view otherwise, bool shaped);

// The diagnostic line printed for a creation request; never the password.
std::string cloudInitDiagnostic(const core::VMCreationConfig& config);

// One line on standard output, written whole.
void printLine(std::string_view line);

}  // namespace tovik::server
