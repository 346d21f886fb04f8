#pragma once

// Bridges an accepted WebSocket to a VM's serial console until the client
// goes: the greeting, the console's output as text messages, the client's
// text messages as keystrokes.

#include <string>

#include "libvirtclient/client_interface.h"
#include "server/console/console_hub.h"
#include "server/http/websocket.h"

namespace tovik::server {

inline constexpr std::string_view kConsoleGreeting = "Serial console connected\r\n";

void bridgeConsole(libvirtclient::ClientInterface& client, ConsoleHub& hub, const std::string& uuid,
                   http::WebSocket& socket);

}  // namespace tovik::server
