#include "server/resources/bridge_setup.h"

#include <algorithm>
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

constexpr std::size_t kMaxInterfaceName = 15;  // IFNAMSIZ less the terminating NUL

bool isForbiddenByte(char c) {
  return c == '/' || c == ':' || c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

bool IsValidInterfaceName(std::string_view name) {
  if (name.empty() || name.size() > kMaxInterfaceName || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), isForbiddenByte);
}

core::Status CreateBridge(const BridgeRequest& request) {
  const std::string& bridge = request.Name;
  if (auto added = runIP({"link", "add", "name", bridge, "type", "bridge"}); !added) return added;
  for (const std::string& port : request.Ports) {
    if (auto enslaved = runIP({"link", "set", port, "master", bridge}); !enslaved) {
      std::string warning = "Warning: Failed to add port ";
      warning.append(port).append(" to bridge ").append(bridge).append(": ").append(enslaved.error().message());
      printWarning(warning);
    }
  }
  if (request.STP) (void)runIP({"link", "set", bridge, "type", "bridge", "stp_state", "1"});
  if (auto up = runIP({"link", "set", bridge, "up"}); !up) {
    printWarning("Warning: Failed to bring bridge " + bridge + " up: " + up.error().message());
  }
  return {};
}

}  // namespace tovik::server
