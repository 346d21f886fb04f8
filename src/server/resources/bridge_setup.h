#pragma once

// A host bridge made with the `ip` program (argument vectors, no shell):
// add the bridge, enslave each port, spanning tree on request, bring it up.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tovik::server {

struct BridgeRequest {
  std::string Name;
  std::vector<std::string> Ports;
  bool STP = false;
};

// Linux's rules for a network interface name: 1 to 15 bytes, not "." or "..",
// no '/', ':', NUL or white space.
bool IsValidInterfaceName(std::string_view name);

// Runs `ip link add name <name> type bridge`; its failure ends the setup and
// is returned. Then, in order, `ip link set <port> master <name>` per port,
// `ip link set <name> type bridge stp_state 1` when asked and `ip link set
// <name> up`; their failures only print "Warning: ..." lines on standard output.
core::Status CreateBridge(const BridgeRequest& request);

}  // namespace tovik::server
