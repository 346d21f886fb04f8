#include "libvirtclient/xml/domain_xml.h"

#include <pugixml.hpp>
#include <sstream>

#include "host/domain_type.h"
#include "libvirtclient/client.h"

namespace tovik::libvirtclient {

namespace {

using Attributes = std::vector<std::pair<const char*, std::string>>;

// A child element with the attributes in order; empty values are left out
// when `skip_empty` is set.
pugi::xml_node addElement(pugi::xml_node parent, const char* name, const Attributes& attributes = {},
                          bool skip_empty = false) {
  // A pugixml node is a light handle into the document, so passing one by value still changes the
  // same tree. Names and values are copied on appending, so temporary strings may be passed.
  pugi::xml_node node = parent.append_child(name);
  for (const auto& [key, value] : attributes) {
    if (skip_empty && value.empty()) continue;
    node.append_attribute(key) = value.c_str();
  }
  return node;
}

void addText(pugi::xml_node parent, const char* name, const std::string& text, const Attributes& attributes = {}) {
  addElement(parent, name, attributes).text().set(text.c_str());
}

void writeOS(pugi::xml_node root, const DomainXML& domain) {
  pugi::xml_node os = root.append_child("os");
  addText(os, "type", domain.os_type, {{"arch", domain.os_arch}, {"machine", domain.os_machine}});
  addElement(os, "boot", {{"dev", domain.boot_dev}});
}

void writeFeatures(pugi::xml_node root, const DomainXML& domain) {
  pugi::xml_node features = root.append_child("features");
  features.append_child("acpi");
  features.append_child("apic");
  // tb-cache limits how much translated guest code QEMU's software emulator keeps. KVM does no
  // such translation, so the tcg element is left out there.
  if (!domain.tcg_cache) return;
  addText(features.append_child("tcg"), "tb-cache", std::to_string(kTCGCacheMiB), {{"unit", "MiB"}});
}

void writeDisk(pugi::xml_node devices, const DomainDisk& disk) {
  pugi::xml_node node = addElement(devices, "disk", {{"type", disk.type}, {"device", disk.device}});
  addElement(node, "driver", {{"name", disk.driver_name}, {"type", disk.driver_type}});
  // The three keys serve both disk types: a volume disk prints pool and volume, a file disk prints
  // only file. Without the skipping, a volume disk would also carry an empty file attribute.
  addElement(node, "source", {{"pool", disk.source_pool}, {"volume", disk.source_volume}, {"file", disk.source_file}},
             true);
  addElement(node, "target", {{"dev", disk.target_dev}, {"bus", disk.target_bus}});
}

void writeInterface(pugi::xml_node devices, const DomainInterface& interface) {
  pugi::xml_node node = addElement(devices, "interface", {{"type", interface.type}});
  addElement(node, "source", {{"bridge", interface.source_bridge}, {"network", interface.source_network}}, true);
  addElement(node, "model", {{"type", interface.model_type}});
}

// Graphics with a VGA card (what the firmware and installers draw on),
// serial, console and the guest-agent channel.
void writeFixedDevices(pugi::xml_node devices) {
  pugi::xml_node graphics = addElement(devices, "graphics", {{"type", "vnc"}, {"port", "-1"}, {"autoport", "yes"}});
  addElement(graphics, "listen", {{"type", "address"}});
  addElement(addElement(devices, "video"), "model", {{"type", "vga"}});
  pugi::xml_node serial = addElement(devices, "serial", {{"type", "pty"}});
  pugi::xml_node serial_target = addElement(serial, "target", {{"type", "isa-serial"}, {"port", "0"}});
  addElement(serial_target, "model", {{"name", "isa-serial"}});
  pugi::xml_node console = addElement(devices, "console", {{"type", "pty"}});
  addElement(console, "target", {{"type", "serial"}, {"port", "0"}});
  pugi::xml_node channel = addElement(devices, "channel", {{"type", "unix"}});
  addElement(channel, "target", {{"type", "virtio"}, {"name", kGuestAgentChannel}});
}

void writeDevices(pugi::xml_node root, const DomainXML& domain) {
  pugi::xml_node devices = root.append_child("devices");
  addText(devices, "emulator", domain.emulator);
  for (const DomainDisk& disk : domain.disks) writeDisk(devices, disk);
  if (domain.interface) writeInterface(devices, *domain.interface);
  writeFixedDevices(devices);
}

DomainDisk vmDisk(const std::string& volume) {
  return {.type = "volume",
          .device = "disk",
          .driver_name = "qemu",
          .driver_type = "qcow2",
          .source_pool = kManagedPoolName,
          .source_volume = volume,
          .target_dev = "vda",
          .target_bus = "virtio"};
}

// The target sdb on the SATA bus does not clash with vda from vmDisk, so an installer and a VM
// disk can be attached together.
DomainDisk installerDisk(const std::string& path) {
  return {.type = "file",
          .device = "cdrom",
          .driver_name = "qemu",
          .driver_type = "raw",
          .source_file = path,
          .target_dev = "sdb",
          .target_bus = "sata"};
}

// For "template" the volume becomes the boot disk. For "iso" the volume, if there is one, comes
// first and the installer second, with boot from the installer: volume "vm1" and path "/iso/a.iso"
// give vda, sdb and boot device cdrom. Other image types add no disk.
void addImageDisks(DomainXML& domain, const std::string& disk_volume, const std::string& image_path,
                   const std::string& image_type) {
  if (image_type == "template" && !disk_volume.empty()) {
    domain.disks.push_back(vmDisk(disk_volume));
    domain.boot_dev = "hd";
  }
  if (image_type != "iso") return;
  if (!disk_volume.empty()) domain.disks.push_back(vmDisk(disk_volume));
  if (!image_path.empty()) {
    domain.disks.push_back(installerDisk(image_path));
    domain.boot_dev = "cdrom";
  }
}

}  // namespace

DomainInterface interfaceForNetwork(const std::string& network_name) {
  // rfind at position 0 tests only the start of the name: "br0" gives a bridge interface, while
  // "default" and "mybr0" give network ones.
  if (network_name.size() >= 2 && network_name.rfind("br", 0) == 0) {
    return {.type = "bridge", .source_bridge = network_name};
  }
  return {.type = "network", .source_network = network_name};
}

DomainXML buildDomainXML(const std::string& disk_volume, const std::string& image_path,
                         const core::VMCreationConfig& config, const std::string& domain_type) {
  DomainXML domain;
  domain.type = domain_type;
  domain.tcg_cache = domain_type == std::string(host::kDomainTypeQEMU);
  domain.name = config.Name;
  domain.memory_mib = config.MemoryMB;
  domain.vcpus = config.VCPUs;
  addImageDisks(domain, disk_volume, image_path, config.ImageType);
  // An empty network name leaves the optional interface unset, and writeDevices then writes no
  // interface element.
  if (!config.NetworkName.empty()) domain.interface = interfaceForNetwork(config.NetworkName);
  return domain;
}

core::Result<std::string> marshalDomainXML(const DomainXML& domain) {
  pugi::xml_document document;
  pugi::xml_node root = addElement(document, "domain", {{"type", domain.type}});
  addText(root, "name", domain.name);
  addText(root, "memory", std::to_string(domain.memory_mib), {{"unit", "MiB"}});
  addText(root, "vcpu", std::to_string(domain.vcpus), {{"placement", "static"}});
  writeOS(root, domain);
  writeFeatures(root, domain);
  writeDevices(root, domain);
  std::ostringstream out;
  document.save(out, "  ", pugi::format_indent | pugi::format_no_empty_element_tags | pugi::format_no_declaration);
  std::string text = out.str();
  // The stream keeps its failure state, so one check after saving covers the whole write.
  if (!out) return core::Error("write failed");
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace tovik::libvirtclient
