/*
 * Runs `ip` once per step through one helper, where only the add step decides the returned status,
 * so a success can still mean a bridge that lacks a port or is not up.
 */
#include "server/resources/bridge_setup.h"

#include <cstdio>

#include "host/program.h"

namespace tovik::server {

namespace {

// Takes the vector by value so that the program name can be put in front: {"link", "set", "br0",
// "up"} runs as `ip link set br0 up`.
core::Status runIP(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "ip");
  return host::RunHostProgram(arguments);
}

void printWarning(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

core::Status CreateBridge(const BridgeRequest& request) {
  const std::string& bridge = request.Name;
  if (auto added = runIP({"link", "add", "name", bridge, "type", "bridge"}); !added) return added;
  for (const std::string& port : request.Ports) {
    if (auto enslaved = runIP({"link", "set", port, "master", bridge}); !enslaved) {
      printWarning("Warning: Failed to add port " + port + " to bridge " + bridge + ": " + enslaved.error().message());
    }
  }
  if (request.STP) (void)runIP({"link", "set", bridge, "type", "bridge", "stp_state", "1"});
  if (auto up = runIP({"link", "set", bridge, "up"}); !up) {
    printWarning("Warning: Failed to bring bridge " + bridge + " up: " + up.error().message());
  }
  return {};
}

}  // namespace tovik::server
