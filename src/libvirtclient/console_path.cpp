#include "libvirtclient/console_path.h"

#include <pugixml.hpp>

#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/handles.h"

namespace tovik::libvirtclient {

namespace {

std::string firstPTYPath(pugi::xml_node devices, const char* element) {
  for (pugi::xml_node device : devices.children(element)) {
    if (std::string_view(device.attribute("type").value()) != "pty") continue;
    std::string path = device.child("source").attribute("path").value();
    if (!path.empty()) return path;
  }
  return {};
}

}  // namespace

core::Result<std::string> extractPTYPathFromXML(const std::string& domain_xml) {
  pugi::xml_document document;
  pugi::xml_parse_result parsed = document.load_buffer(domain_xml.data(), domain_xml.size());
  if (!parsed) {
    std::string reason = parsed.status == pugi::status_no_document_element ? "EOF" : parsed.description();
    return core::Error("failed to parse domain XML: " + reason);
  }
  // A document without a devices element yields a null node here, whose children form an empty
  // range, so the scans end with an empty path rather than an error.
  pugi::xml_node devices = document.document_element().child("devices");
  std::string path = firstPTYPath(devices, "console");
  if (path.empty()) path = firstPTYPath(devices, "serial");
  return path;
}

Result<std::string> Client::GetVMSerialConsolePath(const std::string& uuid) {
  return run([&]() -> Result<std::string> {
    DomainPtr domain(virDomainLookupByUUIDString(connection(), uuid.c_str()));
    if (!domain) return LastError().Wrap("failed to lookup domain");
    std::string xml = TakeString(virDomainGetXMLDesc(domain.get(), 0));
    if (xml.empty()) return LastError().Wrap("failed to get domain XML");
    auto path = extractPTYPathFromXML(xml);
    if (!path) return path.error().Wrap("failed to extract PTY path");
    if (path->empty()) return core::Error("no PTY path found in domain XML", core::ErrorKind::kNotFound);
    return *path;
  });
}

}  // namespace tovik::libvirtclient
