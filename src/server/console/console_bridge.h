#pragma once

// Bridges a WebSocket to a VM's serial console until the client goes: the
// greeting, the console's output as text messages, the client's text
// messages as keystrokes; a lost hypervisor connection ends it. The session
// runs on the connection's I/O thread; keystrokes reach the device on the
// server's worker pool, in order.

#include <string>

#include "core/result.h"
#include "libvirtclient/client_interface.h"
#include "server/console/console_hub.h"
#include "server/http/request.h"

namespace tovik::server {

inline constexpr std::string_view kConsoleGreeting = "Serial console connected\r\n";
// The last message of a session whose hypervisor connection went away (or
// could not be reached when the session opened); the close follows.
inline constexpr std::string_view kConsoleConnectionLost = "Error: hypervisor connection lost";

// Takes the request's connection and starts the session; returns once it is
// set up. An error (nothing taken) when the request is no WebSocket opening.
core::Status StartConsoleBridge(libvirtclient::ClientInterface& client, ConsoleHub& hub, const std::string& uuid,
                                http::Request& request);

}  // namespace tovik::server
