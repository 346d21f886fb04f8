#include <pugixml.hpp>

#include <algorithm>

#include "core/xml_text.h"
#include "libvirtclient/cloudinit/cloud_init.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/handles.h"

namespace tovik::libvirtclient {

namespace {

bool inUse(const std::vector<std::string>& targets, const std::string& device) {
  return std::find(targets.begin(), targets.end(), device) != targets.end();
}

}  // namespace

core::Result<std::vector<std::string>> diskTargets(const std::string& domain_xml) {
  pugi::xml_document document;
  pugi::xml_parse_result parsed = document.load_string(domain_xml.c_str());
  if (!parsed) return core::Error(parsed.description());
  std::vector<std::string> targets;
  for (pugi::xml_node disk : document.child("domain").child("devices").children("disk")) {
    targets.emplace_back(disk.child("target").attribute("dev").value());
  }
  return targets;
}

core::Result<std::string> chooseSeedDevice(const std::vector<std::string>& targets) {
  for (const char* device : {"hdc", "hdd"}) {
    if (!inUse(targets, device)) return std::string(device);
  }
  return core::Error("no available IDE devices for cloud-init");
}

std::string seedDiskElement(const std::string& image_path, const std::string& device) {
  return "    <disk type=\"file\" device=\"cdrom\">\n"
         "      <driver name=\"qemu\" type=\"raw\"/>\n"
         "      <source file=\"" +
         core::EscapeXML(image_path) +
         "\"/>\n"
         "      <target dev=\"" +
         core::EscapeXML(device) +
         "\" bus=\"ide\"/>\n"
         "      <readonly/>\n"
         "    </disk>";
}

core::Result<std::string> addDiskToXML(const std::string& domain_xml, const std::string& disk_element) {
  std::size_t closing = domain_xml.rfind("</devices>");
  if (closing == std::string::npos) {
    return core::Error("could not find </devices> tag in domain XML").Wrap("failed to update domain XML");
  }
  return domain_xml.substr(0, closing) + disk_element + "\n  " + domain_xml.substr(closing);
}

core::Status attachSeedImage(virConnectPtr connection, virDomainPtr domain, const std::string& image_path) {
  std::string xml = TakeString(virDomainGetXMLDesc(domain, 0));
  if (xml.empty()) return LastError().Wrap("failed to get domain XML");
  auto targets = diskTargets(xml);
  if (!targets) return targets.error().Wrap("failed to parse domain XML");
  auto device = chooseSeedDevice(*targets);
  if (!device) return device.error();
  auto updated = addDiskToXML(xml, seedDiskElement(image_path, *device));
  if (!updated) return updated.error();
  DomainPtr redefined(virDomainDefineXML(connection, updated->c_str()));
  if (!redefined) return LastError().Wrap("failed to redefine domain");
  return {};
}

core::Status createAndAttachCloudInitISO(virConnectPtr connection, virDomainPtr domain, const std::string& user_data,
                                         const std::string& vm_name, const std::string& images_directory) {
  std::string image_path = seedImagePath(images_directory, vm_name);
  if (auto status = buildSeedImage(image_path, user_data, vm_name, images_directory); !status) return status;
  return attachSeedImage(connection, domain, image_path);
}

}  // namespace tovik::libvirtclient
