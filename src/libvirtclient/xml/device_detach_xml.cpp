#include "libvirtclient/xml/device_detach_xml.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string_view>

#include <pugixml.hpp>

namespace tovik::libvirtclient {

namespace {

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool matches(const pugi::xml_node& device, DeviceKind kind, const std::string& key) {
  if (kind == DeviceKind::kDisk) {
    return std::string_view(device.name()) == "disk" && device.child("target").attribute("dev").value() == key;
  }
  return std::string_view(device.name()) == "interface" &&
         equalIgnoringCase(device.child("mac").attribute("address").value(), key);
}

pugi::xml_node findDevice(const pugi::xml_document& document, DeviceKind kind, const std::string& key) {
  if (key.empty()) return {};
  for (pugi::xml_node device : document.child("domain").child("devices").children()) {
    if (matches(device, kind, key)) return device;
  }
  return {};
}

std::string textOf(const pugi::xml_node& node) {
  std::ostringstream out;
  node.print(out, "  ", pugi::format_indent | pugi::format_no_declaration);
  return out.str();
}

}  // namespace

core::Error deviceNotFound(DeviceKind kind, const std::string& key) {
  std::string text =
      kind == DeviceKind::kDisk ? "no disk with target " + key : "no network interface with MAC address " + key;
  return core::Error(std::move(text), core::ErrorKind::kNotFound);
}

std::optional<std::string> findDeviceXML(const std::string& domain_xml, DeviceKind kind, const std::string& key) {
  pugi::xml_document document;
  if (!document.load_buffer(domain_xml.data(), domain_xml.size())) return std::nullopt;
  pugi::xml_node device = findDevice(document, kind, key);
  if (!device) return std::nullopt;
  return textOf(device);
}

core::Result<std::string> removeDeviceFromXML(const std::string& domain_xml, DeviceKind kind, const std::string& key) {
  pugi::xml_document document;
  pugi::xml_parse_result parsed = document.load_buffer(domain_xml.data(), domain_xml.size());
  if (!parsed) return core::Error(std::string("failed to parse domain XML: ") + parsed.description());
  pugi::xml_node device = findDevice(document, kind, key);
  if (!device) return deviceNotFound(kind, key);
  device.parent().remove_child(device);
  return textOf(document);
}

}  // namespace tovik::libvirtclient
