/*
 * Finds the numeric user and group that a storage pool description declares. Two text searches
 * feed two strict number parses, and if one of them fails no owner is returned, so a caller never
 * gets half a pair.
 */
#include <charconv>
#include <cstdint>

#include "libvirtclient/storage_helpers.h"

namespace tovik::libvirtclient {

namespace {

// The text between the first "<tag>" and the next "</tag>", if both occur.
std::optional<std::string_view> firstElementText(std::string_view xml, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  // Only the bare tag matches, not one with attributes. The result is a view into xml and is valid
  // only while that text lives.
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
  // For an unsigned type from_chars accepts no sign, so -1 yields nullopt, as does 4294967296, one
  // past the limit.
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

}  // namespace tovik::libvirtclient
