#pragma once

// Bridges a WebSocket to a VM's graphical display socket until either side
// goes: the display's bytes (RFB) go out unchanged as binary messages, the
// client's binary messages go to the display unchanged; text messages are
// dropped. A client that falls kConsoleBacklogBytes behind is disconnected.
// Each viewer has a display socket of its own (VNC shares the screen between
// them); the socket is closed when its viewer goes. Both directions run on
// the connection's I/O thread: an open session holds no thread.

#include <cstddef>

#include "core/result.h"
#include "core/unique_fd.h"
#include "server/http/request.h"

namespace tovik::server {

// The largest binary message sent (one read of the display socket).
inline constexpr std::size_t kDisplayChunkBytes = std::size_t{64} << 10;

// Takes the request's connection and starts the session; returns at once.
// An error (nothing taken) when the request is no WebSocket opening.
core::Status StartDisplayBridge(core::UniqueFd display, http::Request& request);

}  // namespace tovik::server
