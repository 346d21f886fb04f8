// The pool and volume descriptions: the volume XML sent to libvirt and the
// owner a pool declares.

#include <charconv>
#include <cstdint>

#include "core/xml_text.h"
#include "libvirtclient/storage_records.h"

namespace tovik::libvirtclient {

namespace {

// The text between the first "<tag>" and the next "</tag>", if both occur.
std::optional<std::string_view> firstElementText(std::string_view xml, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  std::size_t start = xml.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  start += open.size();
  std::size_t end = xml.find(close, start);
  if (end == std::string_view::npos) return std::nullopt;
  return xml.substr(start, end - start);
}

// A non-empty run of decimal digits that fits 32 bits.
std::optional<std::uint32_t> parseUnsigned32(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<FileOwner> declaredPoolOwner(std::string_view pool_xml) {
  auto owner_text = firstElementText(pool_xml, "owner");
  auto group_text = firstElementText(pool_xml, "group");
  if (!owner_text || !group_text) return std::nullopt;
  auto user = parseUnsigned32(*owner_text);
  auto group = parseUnsigned32(*group_text);
  if (!user || !group) return std::nullopt;
  return FileOwner{*user, *group};
}

std::string buildVolumeXML(const core::VolumeConfig& config) {
  return "<volume type=\"file\">\n"
         "  <name>" +
         core::EscapeXML(config.Name) +
         "</name>\n"
         "  <capacity unit=\"G\">" +
         std::to_string(config.SizeGB) +
         "</capacity>\n"
         "  <allocation unit=\"G\">0</allocation>\n"
         "  <target>\n"
         "    <format type=\"qcow2\"/>\n"
         "    <permissions>\n"
         "      <mode>0600</mode>\n"
         "      <owner>64055</owner>\n"
         "      <group>994</group>\n"
         "    </permissions>\n"
         "  </target>\n"
         "</volume>";
}

}  // namespace tovik::libvirtclient
