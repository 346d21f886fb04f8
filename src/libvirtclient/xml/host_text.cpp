/*
 * Reads single facts from libvirt's pool and domain documents and derives host memory and storage
 * figures. The functions share no state, and a document that does not parse gives a fallback
 * value, not an error.
 */
#include <pugixml.hpp>

#include <set>

#include "libvirtclient/host_facts.h"

namespace tovik::libvirtclient {

namespace {

bool parseXML(pugi::xml_document& document, std::string_view text) {
  return static_cast<bool>(document.load_buffer(text.data(), text.size()));
}

}  // namespace

std::string poolTargetPath(std::string_view pool_xml) {
  pugi::xml_document document;
  if (!parseXML(document, pool_xml)) return kDefaultPoolPath;
  pugi::xml_node path = document.find_node([](const pugi::xml_node& node) {
    return node.type() == pugi::node_element && std::string_view(node.name()) == "path";
  });
  // A path element that was not found is a null node with empty text, so absent and empty paths
  // both end at the default.
  std::string text = path.text().get();
  return text.empty() ? kDefaultPoolPath : text;
}

std::int64_t countInterfaceElements(std::string_view domain_xml) {
  pugi::xml_document document;
  if (!parseXML(document, domain_xml)) return 0;
  std::int64_t count = 0;
  for (pugi::xml_node device : document.child("domain").child("devices").children("interface")) {
    (void)device;
    ++count;
  }
  return count;
}

std::uint64_t freeMemoryKB(std::optional<std::uint64_t> free_bytes, std::uint64_t total_kb) {
  if (free_bytes) return *free_bytes / 1024;
  return total_kb / 10;
}

std::uint64_t totalOfDistinctFileSystems(const std::vector<FileSystemFigures>& figures) {
  std::set<std::uint64_t> seen;
  std::uint64_t total = 0;
  for (const FileSystemFigures& file_system : figures) {
    // Only the first entry with an id counts: two entries with id 7, each 100 blocks of 4096
    // bytes, add 409600 once.
    if (seen.insert(file_system.id).second) total += file_system.blocks * file_system.block_size;
  }
  return total;
}

}  // namespace tovik::libvirtclient
