/*
 * Writes the document that asks libvirt for a snapshot and reads the ones it returns. Writing is
 * plain string building with escaped text, while both readers use pugixml, where a missing element
 * or attribute reads as an empty string. parseSnapshotXML reports a document that does not parse
 * as an error; snapshotDiskMode answers with an empty string.
 */
#include "libvirtclient/xml/snapshot_xml.h"

#include <pugixml.hpp>

#include <cerrno>
#include <cstdlib>

#include "core/xml_text.h"

namespace tovik::libvirtclient {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// An empty text reads as 0, as an absent element does.
core::Result<std::int64_t> parseCreationTime(const std::string& text) {
  std::string digits = trimmed(text);
  if (digits.empty()) return std::int64_t{0};
  // strtoll reports overflow through errno but does not clear it on success, so a value left by an
  // earlier call would look like a failure here.
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(digits.c_str(), &end, 10);
  // Because the text was trimmed, this can demand that every character was used: 17 followed by a
  // line feed passes, 17x does not.
  if (errno != 0 || end != digits.c_str() + digits.size()) {
    return core::Error("strconv.ParseInt: parsing \"" + digits + "\": invalid syntax");
  }
  return static_cast<std::int64_t>(value);
}

}  // namespace

std::string buildSnapshotXML(const core::CreateSnapshotRequest& request) {
  return "<domainsnapshot>\n"
         "  <name>" +
         core::EscapeXML(request.Name) +
         "</name>\n"
         "  <description>" +
         core::EscapeXML(request.Description) +
         "</description>\n"
         "</domainsnapshot>";
}

core::Result<core::Snapshot> parseSnapshotXML(const std::string& xml) {
  pugi::xml_document document;
  // A name or description of white space only is kept, not dropped as layout.
  pugi::xml_parse_result parsed = document.load_string(xml.c_str(), pugi::parse_default | pugi::parse_ws_pcdata_single);
  if (!parsed) return core::Error(parsed.description());
  pugi::xml_node root = document.document_element();
  if (!root) return core::Error("EOF");
  core::Snapshot snapshot;
  snapshot.Name = root.child("name").text().get();
  snapshot.Description = root.child("description").text().get();
  snapshot.State = root.child("state").text().get();
  auto created = parseCreationTime(root.child("creationTime").text().get());
  if (!created) return created.error();
  snapshot.CreationTS = *created;
  return snapshot;
}

std::string snapshotDiskMode(const std::string& xml, const std::string& disk_target) {
  pugi::xml_document document;
  if (!document.load_string(xml.c_str())) return {};
  for (pugi::xml_node disk : document.document_element().child("disks").children("disk")) {
    // Names are compared exactly and the first match decides; an entry without a snapshot
    // attribute gives an empty string.
    if (disk_target == disk.attribute("name").value()) return disk.attribute("snapshot").value();
  }
  return {};
}

}  // namespace tovik::libvirtclient
