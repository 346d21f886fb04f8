/*
 * Builds the XML of disks and network interfaces as text and inserts an interface into an existing
 * domain XML. The kind from chooseInterfaceKind selects the source element in buildInterfaceXML,
 * whose result addInterfaceToXML can place. The parser only checks the domain XML; the insertion
 * works on the original string, so the rest of it stays byte for byte as it was.
 */
#include "libvirtclient/xml/device_xml.h"

#include <pugixml.hpp>

#include "core/xml_text.h"

namespace tovik::libvirtclient {

namespace {

constexpr std::string_view kDevicesEnd = "</devices>";

// Expects a source that is already escaped; escaping again would turn "&amp;" into "&amp;amp;". A
// kind other than "bridge" or "direct" is written as a network.
std::string interfaceSourceLine(const std::string& kind, const std::string& escaped_source) {
  if (kind == "bridge") return "<source bridge=\"" + escaped_source + "\"/>";
  if (kind == "direct") return "<source dev=\"" + escaped_source + "\" mode=\"bridge\"/>";
  return "<source network=\"" + escaped_source + "\"/>";
}

core::Status checkDomainDocument(const std::string& domain_xml) {
  pugi::xml_document document;
  // Must come before the general test, which would also catch this status but report pugixml's own
  // description.
  pugi::xml_parse_result parsed = document.load_buffer(domain_xml.data(), domain_xml.size());
  // A text without any element ends before one starts, as "EOF".
  if (parsed.status == pugi::status_no_document_element) return core::Error("failed to parse domain XML: EOF");
  if (!parsed) return core::Error(std::string("failed to parse domain XML: ") + parsed.description());
  std::string_view root = document.document_element().name();
  if (root != "domain") {
    return core::Error("failed to parse domain XML: expected element type <domain> but have <" + std::string(root) +
                       ">");
  }
  return {};
}

}  // namespace

std::string buildDiskXML(const std::string& volume_path, const std::string& target_device) {
  return "<disk type=\"file\" device=\"disk\">\n"
         "      <driver name=\"qemu\" type=\"qcow2\"/>\n"
         "      <source file=\"" +
         core::EscapeXML(volume_path) +
         "\"/>\n"
         "      <target dev=\"" +
         core::EscapeXML(target_device) +
         "\" bus=\"virtio\"/>\n"
         "    </disk>";
}

std::string chooseInterfaceKind(const std::vector<core::SystemInterface>& host_interfaces,
                                const std::string& source_name) {
  for (const core::SystemInterface& host_interface : host_interfaces) {
    // The first interface with this name decides. A physical "eth0" gives "direct", while a name
    // the host does not have, such as that of a libvirt network, gives "network".
    if (host_interface.Name != source_name) continue;
    if (host_interface.Type == "bridge") return "bridge";
    if (host_interface.Type == "physical") return "direct";
    return "network";
  }
  return "network";
}

std::string buildInterfaceXML(const std::string& kind, const std::string& source_name, const std::string& model) {
  return "<interface type=\"" + core::EscapeXML(kind) + "\">\n      " +
         interfaceSourceLine(kind, core::EscapeXML(source_name)) + "\n      <model type=\"" + core::EscapeXML(model) +
         "\"/>\n    </interface>";
}

core::Result<std::string> addInterfaceToXML(const std::string& domain_xml, const std::string& interface_xml) {
  // Checked first, so that broken XML is reported as such and never gets a fragment inserted.
  if (core::Status parsed = checkDomainDocument(domain_xml); !parsed) return parsed.error();
  // Takes the last end tag, so the interface lands behind the existing devices. A self-closed
  // "<devices/>" has no end tag and leads to the error below.
  std::size_t end = domain_xml.rfind(kDevicesEnd);
  if (end == std::string::npos) return core::Error("could not find </devices> tag in domain XML");
  return domain_xml.substr(0, end) + "    " + interface_xml + "\n  " + domain_xml.substr(end);
}

}  // namespace tovik::libvirtclient
