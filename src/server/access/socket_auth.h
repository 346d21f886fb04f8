#pragma once

// The two ends of a WebSocket's token for handlers: the detail reply issues
// one, the socket's own handler checks it. Any socket (serial console,
// display) takes one call of each.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "server/access/credentials.h"
#include "server/http/request.h"
#include "server/outcome.h"

namespace tovik::server {

class Server;

// The credential the API guard left on the request.
Credential RequestCredential(const http::Request& request);

// A fresh single-use token for a socket of `kind` to the VM, for the asker.
core::Result<std::string> IssueSocketToken(Server& server, const http::Request& request, std::string_view kind,
                                           std::string_view vm_uuid);

// Whether the socket opening's "token" query value admits it: a token issued
// for this kind and VM (used up by this call), or the API key (kept for
// scripts) answer nullopt; otherwise the 401 refusal ("Authentication token
// required" without a token, "Invalid authentication token" else).
std::optional<Outcome> RefuseSocketToken(Server& server, const http::Request& request, std::string_view kind,
                                         std::string_view vm_uuid);

}  // namespace tovik::server
