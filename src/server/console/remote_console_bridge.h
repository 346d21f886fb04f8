#pragma once

// The console of a VM on a remote host: its pseudo-terminal is on that host,
// so the bytes go through libvirt's console stream (virDomainOpenConsole on
// the host's connection) instead of a device opened here. The session is
// asynchronous like the local one: the stream's output comes through the
// libvirt event loop, the socket is served on the connection's I/O thread,
// and keystrokes reach the stream on the worker pool, in order. Same
// messages as the local bridge: the greeting, output as text of at most
// kConsoleChunkBytes a message, text messages as keystrokes, the same
// sending limits and the same last message when the connection is lost.

#include <string>

#include "core/result.h"
#include "libvirtclient/client_interface.h"
#include "server/http/request.h"

namespace tovik::server {

// Takes the request's connection and starts the session; returns once it is
// set up. An error (nothing taken) when the request is no WebSocket opening.
core::Status StartRemoteConsoleBridge(libvirtclient::ClientInterface& client, const std::string& uuid,
                                      http::Request& request);

}  // namespace tovik::server
