#pragma once

// The token of the console and display WebSockets: a browser cannot send the
// bearer header on a WebSocket opening, so the opening carries ?token=,
// issued by the authenticated GET of the serial console or the display.

#include <string>

#include "server/http/reply.h"
#include "server/http/request.h"

namespace tovik::server {

class Server;

// The token for a WebSocket opening of the VM's console or display.
std::string IssueConsoleToken(Server& server, const std::string& uuid);

// True when the opening's ?token= passes; otherwise the 401 reply
// ("Authentication token required", "Invalid authentication token") is
// written and the caller answers with it.
bool AcceptConsoleToken(Server& server, http::Request& request, http::Reply& reply);

}  // namespace tovik::server
