// The snapshot documents: any text reads to a snapshot or to an error, the
// disk mode lookup never fails, and a description built from a request reads
// back with the same name and description.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/records.h"
#include "core/utf8.h"
#include "libvirtclient/xml/snapshot_xml.h"

namespace {

using namespace tovik;

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

// Text XML can carry: valid UTF-8 without NUL or other C0 controls but tab, line feed and carriage return.
bool isXMLText(std::string_view text) {
  if (!core::IsValidUTF8(text)) return false;
  for (unsigned char c : text) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

void buildAndRead(std::string_view input) {
  std::size_t split = input.find('\n');
  if (split == std::string_view::npos) return;
  core::CreateSnapshotRequest request;
  request.Name = std::string(input.substr(0, split));
  request.Description = std::string(input.substr(split + 1));
  if (!isXMLText(request.Name) || !isXMLText(request.Description)) return;
  std::string xml = libvirtclient::buildSnapshotXML(request);
  auto read = libvirtclient::parseSnapshotXML(xml);
  if (!read) fail("built snapshot document does not read", xml + " -> " + read.error().message());
  if (read->Name != request.Name) fail("name changed", xml);
  if (read->Description != request.Description) fail("description changed", xml);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string xml(reinterpret_cast<const char*>(data), size);
  (void)libvirtclient::parseSnapshotXML(xml);
  (void)libvirtclient::snapshotDiskMode(xml, "vda");
  buildAndRead(xml);
  return 0;
}
