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

// The NAT network on 192.168.N.0/24 with DHCP from .10 to .254; name and
// bridge are written as text, never as markup.
std::string buildNetworkXML(const std::string& name, const std::string& bridge, int number);

}  // namespace tovik::libvirtclient
