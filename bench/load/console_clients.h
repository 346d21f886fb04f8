#pragma once

// Console WebSocket clients beside the API load.
//
// Held: each client opens the console of its VM once, waits for the
// greeting, and then once a second types a shell comment with a marker of its
// own ("#load-<client>-<n>") and waits for the marker to come back; the
// session must stay open until the deadline. This needs VMs with a shell on
// their serial console.
//
// Reopened: for VMs without a pseudo-terminal (libvirt's test driver gives
// none) each client opens the socket, expects exactly `expected_error` as a
// text message and then the close frame, and starts again.

#include <chrono>
#include <string>
#include <vector>

#include "load/route_stats.h"

namespace tovik::load {

enum class ConsoleMode { kHeld, kReopened };

struct ConsoleLoadOptions {
  int port = 0;
  std::string token;               // the API key (?token=)
  std::vector<std::string> uuids;  // client i uses uuids[i % size]
  int clients = 20;
  ConsoleMode mode = ConsoleMode::kHeld;
  std::string expected_error;  // kReopened
};

// One row: the marker round trips (held) or the whole exchanges (reopened).
NamedStats RunConsoleClients(const ConsoleLoadOptions& options, std::chrono::steady_clock::time_point until);

}  // namespace tovik::load
