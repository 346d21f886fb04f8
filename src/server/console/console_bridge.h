#pragma once

// Bridges an accepted WebSocket to a VM's serial console until the client
// goes: the greeting, the console's output as text messages, the client's
// text messages as keystrokes; a lost hypervisor connection ends it.

#include <string>

#include "libvirtclient/client_interface.h"
#include "server/console/console_hub.h"
#include "server/http/websocket.h"

namespace tovik::server {

inline constexpr std::string_view kConsoleGreeting = "Serial console connected\r\n";
// The last message of a session whose hypervisor connection went away (or
// could not be reached when the session opened); the close follows.
inline constexpr std::string_view kConsoleConnectionLost = "Error: hypervisor connection lost";

void bridgeConsole(libvirtclient::ClientInterface& client, ConsoleHub& hub, const std::string& uuid,
                   http::WebSocket& socket);

}  // namespace tovik::server
