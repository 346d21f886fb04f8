#include "libvirtclient/xml/network_xml.h"

#include <pugixml.hpp>

#include <charconv>
#include <cstdint>
#include <set>
#include <sstream>

namespace tovik::libvirtclient {

namespace {

constexpr std::string_view kPrivatePrefix = "192.168.";

std::vector<std::string_view> splitOnDots(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    std::size_t dot = text.find('.', start);
    pieces.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return pieces;
    start = dot + 1;
  }
}

std::optional<int> parseDecimal(std::string_view text) {
  // from_chars rejects a leading plus sign, so one is removed first. The whole text must then be
  // used up: 12x gives nullopt, as does a value too large for int.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string subnetAddress(int number, int host) {
  return "192.168." + std::to_string(number) + "." + std::to_string(host);
}

std::string dottedQuad(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
         std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

}  // namespace

std::optional<int> usedNetworkNumber(std::string_view network_xml) {
  std::size_t start = network_xml.find(kPrivatePrefix);
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view rest = network_xml.substr(start);
  // The cut at the quote drops whatever follows the address, so its pieces are, for example, 192,
  // 168, 122 and 1, and the third gives 122. Without a quote the rest of the text is split.
  std::vector<std::string_view> pieces = splitOnDots(rest.substr(0, rest.find('\'')));
  if (pieces.size() < 3) return std::nullopt;
  return parseDecimal(pieces[2]);
}

core::Result<int> chooseNetworkNumber(const std::vector<std::string>& network_xmls) {
  std::set<int> used;
  for (const std::string& xml : network_xmls) {
    if (auto number = usedNetworkNumber(xml)) used.insert(*number);
  }
  for (int number = kFirstNetworkNumber; number <= kLastNetworkNumber; ++number) {
    // With 100 and 101 used this returns 102. Numbers outside the range may be in the set but have
    // no effect.
    if (!used.contains(number)) return number;
  }
  return core::Error("no available network IDs found");
}

NetworkAddresses defaultNetworkAddresses(int number) {
  return {subnetAddress(number, 1), "255.255.255.0", subnetAddress(number, 10), subnetAddress(number, 254)};
}

core::Result<NetworkAddresses> parseSubnet(std::string_view subnet) {
  auto fail = [&](std::string_view reason) {
    return core::Error("invalid subnet " + std::string(subnet) + ": " + std::string(reason),
                       core::ErrorKind::kInvalidArgument);
  };
  const auto slash = subnet.find('/');
  const std::vector<std::string_view> pieces = splitOnDots(subnet.substr(0, slash));
  const std::optional<int> prefix =
      slash == std::string_view::npos ? std::nullopt : parseDecimal(subnet.substr(slash + 1));
  if (pieces.size() != 4 || !prefix || subnet.find('+') != std::string_view::npos) return fail("use A.B.C.D/P");
  std::uint32_t address = 0;
  for (std::string_view piece : pieces) {
    const std::optional<int> octet = parseDecimal(piece);
    if (!octet || *octet < 0 || *octet > 255 || piece.size() > 3) return fail("use A.B.C.D/P");
    address = (address << 8) | static_cast<std::uint32_t>(*octet);
  }
  if (*prefix < 8 || *prefix > 30) return fail("the prefix must be from 8 to 30");
  const std::uint32_t size = std::uint32_t{1} << (32 - *prefix);
  if ((address & (size - 1)) != 0) return fail("host bits are set");
  const std::uint32_t mask = ~(size - 1);
  return NetworkAddresses{dottedQuad(address + 1), dottedQuad(mask), dottedQuad(address + (size >= 32 ? 10 : 2)),
                          dottedQuad(address + size - 2)};
}

std::string buildNetworkXML(const std::string& name, const std::string& bridge, const NetworkAddresses& addresses,
                            bool dhcp) {
  pugi::xml_document document;
  pugi::xml_node network = document.append_child("network");
  network.append_child("name").text().set(name.c_str());
  pugi::xml_node bridge_node = network.append_child("bridge");
  bridge_node.append_attribute("name").set_value(bridge.c_str());
  bridge_node.append_attribute("stp").set_value("on");
  bridge_node.append_attribute("delay").set_value("0");
  network.append_child("forward").append_attribute("mode").set_value("nat");
  pugi::xml_node ip = network.append_child("ip");
  ip.append_attribute("address").set_value(addresses.gateway.c_str());
  ip.append_attribute("netmask").set_value(addresses.netmask.c_str());
  if (dhcp) {
    pugi::xml_node range = ip.append_child("dhcp").append_child("range");
    range.append_attribute("start").set_value(addresses.dhcp_start.c_str());
    range.append_attribute("end").set_value(addresses.dhcp_end.c_str());
  }
  std::ostringstream text;
  document.save(text, "  ", pugi::format_indent | pugi::format_no_declaration);
  return text.str();
}

std::string buildNetworkXML(const std::string& name, const std::string& bridge, int number) {
  return buildNetworkXML(name, bridge, defaultNetworkAddresses(number), true);
}

}  // namespace tovik::libvirtclient
