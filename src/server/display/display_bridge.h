#pragma once

// Bridges an accepted WebSocket to a VM's graphical display socket until
// either side goes: the display's bytes (RFB) go out unchanged as binary
// messages, the client's binary messages go to the display unchanged; text
// messages are dropped. A client that falls kConsoleBacklogBytes behind is
// disconnected. Each viewer has a display socket of its own (VNC shares the
// screen between them); the socket is closed when its viewer goes.

#include <cstddef>

#include "core/unique_fd.h"
#include "server/http/websocket.h"

namespace tovik::server {

// The largest binary message sent (one read of the display socket).
inline constexpr std::size_t kDisplayChunkBytes = std::size_t{64} << 10;

void bridgeDisplay(core::UniqueFd display, http::WebSocket& socket);

}  // namespace tovik::server
