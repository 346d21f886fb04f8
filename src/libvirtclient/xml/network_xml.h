#pragma once

// Pieces of the virtual network operations, exposed for their tests.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tovik::libvirtclient {

inline constexpr int kFirstNetworkNumber = 100;
inline constexpr int kLastNetworkNumber = 254;

// The N of 192.168.N a network description uses: the third dot-separated piece
// of the text from the first "192.168." to the next single quote.
std::optional<int> usedNetworkNumber(std::string_view network_xml);

// The lowest N from 100 to 254 that none of the descriptions uses; error
// "no available network IDs found" when all are taken.
core::Result<int> chooseNetworkNumber(const std::vector<std::string>& network_xmls);

// The IPv4 addresses of a network: the gateway (the subnet's first address),
// the netmask, and the DHCP range.
struct NetworkAddresses {
  std::string gateway;
  std::string netmask;
  std::string dhcp_start;
  std::string dhcp_end;
};

// 192.168.N.1/24 with DHCP from .10 to .254.
NetworkAddresses defaultNetworkAddresses(int number);

// "A.B.C.D/P": P from 8 to 30, no host bits set; the DHCP range starts at the
// subnet's 10th address (its 2nd below 32 addresses) and ends below the
// broadcast address. Errors (invalid argument): "invalid subnet TEXT: use
// A.B.C.D/P", "... prefix must be from 8 to 30", "... host bits are set".
core::Result<NetworkAddresses> parseSubnet(std::string_view subnet);

// The NAT network on the addresses, with its DHCP range when `dhcp`; name
// and bridge are written as text, never as markup.
std::string buildNetworkXML(const std::string& name, const std::string& bridge, const NetworkAddresses& addresses,
                            bool dhcp);

// The NAT network on 192.168.N.0/24 with DHCP from .10 to .254.
std::string buildNetworkXML(const std::string& name, const std::string& bridge, int number);

}  // namespace tovik::libvirtclient
