#pragma once

// The console of a VM on a remote host: its pseudo-terminal is on that host,
// so the bytes go through libvirt's console stream (virDomainOpenConsole on
// the host's connection) instead of a device opened here. Same messages as
// the local bridge: the greeting, output as text, text messages as keystrokes.

#include <string>

#include "libvirtclient/client_interface.h"
#include "server/http/websocket.h"

namespace tovik::server {

void bridgeRemoteConsole(libvirtclient::ClientInterface& client, const std::string& uuid, http::WebSocket& socket);

}  // namespace tovik::server
