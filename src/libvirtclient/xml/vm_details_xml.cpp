/*
 * Copies disks, network interfaces and the OS type from a domain document into an existing VM
 * record. A document that does not parse leaves the record untouched.
 */
#include "libvirtclient/xml/vm_details_xml.h"

#include <pugixml.hpp>

namespace tovik::libvirtclient {

namespace {

core::Disk diskFrom(const pugi::xml_node& disk) {
  return core::Disk{.SourcePath = disk.child("source").attribute("file").value(),
                    .TargetDev = disk.child("target").attribute("dev").value(),
                    .Device = disk.attribute("device").value()};
}

core::NIC nicFrom(const pugi::xml_node& interface) {
  pugi::xml_node source = interface.child("source");
  // A network name wins; the bridge is used only when no network is named.
  std::string network = source.attribute("network").value();
  return core::NIC{.MAC = interface.child("mac").attribute("address").value(),
                   .Source = network.empty() ? source.attribute("bridge").value() : network,
                   .Model = interface.child("model").attribute("type").value()};
}

}  // namespace

void applyDomainXML(core::VM_Detailed& details, std::string_view xml) {
  pugi::xml_document document;
  if (!document.load_buffer(xml.data(), xml.size())) return;
  pugi::xml_node domain = document.document_element();
  for (pugi::xml_node disk : domain.child("devices").children("disk")) {
    // The list is created at the first disk, so a domain without disks does not turn an unset list
    // into an empty one. Entries already present are kept and added to.
    if (!details.Disks) details.Disks.emplace();
    details.Disks->push_back(diskFrom(disk));
  }
  for (pugi::xml_node interface : domain.child("devices").children("interface")) {
    if (!details.Nics) details.Nics.emplace();
    details.Nics->push_back(nicFrom(interface));
  }
  std::string os_type = domain.child("os").child("type").text().get();
  // An absent or empty type keeps the OS value already there.
  if (!os_type.empty()) details.OS = os_type;
}

}  // namespace tovik::libvirtclient
