#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "libvirtclient/interface/common.h"

namespace tovik::libvirtclient {

// A change of a virtual network's run state.
enum class NetworkAction { kStart, kStop, kRestart };

// The action named "start", "stop" or "restart"; nullopt for any other text.
std::optional<NetworkAction> ParseNetworkAction(std::string_view name);

// The addresses of a new network. `subnet`: "A.B.C.D/P" (IPv4, P from 8 to
// 30, no host bits), the gateway its first address; empty: the first free
// 192.168.N.0/24 from N = 100. With `dhcp`, a DHCP range up to the last
// address below the broadcast address.
struct NetworkAddressing {
  std::string subnet;
  bool dhcp = true;
};

// Virtual networks, named by name.
class NetworksInterface {
 public:
  virtual ~NetworksInterface() = default;

  // Every network with its state and bridge.
  virtual Result<std::vector<core::Network>> GetNetworks() = 0;
  // Defines, autostarts and starts a NAT network on bridge `bridge_name`.
  // A subnet that does not parse is an invalid argument ("invalid subnet
  // TEXT: REASON").
  virtual Status CreateNetwork(const std::string& network_name, const std::string& bridge_name,
                               const NetworkAddressing& addressing = {}) = 0;
  // Starts, stops or restarts the network.
  virtual Status UpdateNetwork(const std::string& network_name, NetworkAction action) = 0;
  // Stops and undefines the network.
  virtual Status DeleteNetwork(const std::string& network_name) = 0;
};

}  // namespace tovik::libvirtclient
