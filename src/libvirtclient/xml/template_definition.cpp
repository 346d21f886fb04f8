/*
 * Derives a new VM's definition from a template's and prepares the disk copy that goes with it.
 * templateFirstDisk and definitionFromTemplate both choose through firstHardDisk, so for the same
 * definition the disk reported is the one pointed at the new file. The definition is edited on the
 * parsed tree, which keeps the template's other elements. No disk file is touched here; the
 * qemu-img command is only returned as an argument list.
 */
#include "libvirtclient/xml/template_definition.h"

#include <pugixml.hpp>

#include <filesystem>
#include <sstream>

namespace tovik::libvirtclient {

namespace {

bool isHardDisk(pugi::xml_node disk) {
  std::string device = disk.attribute("device").value();
  // libvirt treats a disk element without a device attribute as a disk, so an absent value counts
  // too; cdrom and floppy do not.
  return device.empty() || device == "disk";
}

pugi::xml_node firstHardDisk(pugi::xml_node devices) {
  for (pugi::xml_node disk : devices.children("disk")) {
    if (isHardDisk(disk)) return disk;
  }
  return {};
}

// A seed image may be named as a pool volume or as a file path. For template "web", volume
// "web-cloudinit.iso" and file "/images/web-cloudinit.iso" both match, since only the last path
// component is compared.
bool isSeedImageOf(pugi::xml_node disk, const std::string& template_name) {
  if (std::string(disk.attribute("device").value()) != "cdrom") return false;
  const std::string seed = template_name + "-cloudinit.iso";
  pugi::xml_node source = disk.child("source");
  if (seed == source.attribute("volume").value()) return true;
  std::string file = source.attribute("file").value();
  return !file.empty() && std::filesystem::path(file).filename() == seed;
}

void removeChildren(pugi::xml_node parent, const char* name) {
  while (pugi::xml_node child = parent.child(name)) parent.remove_child(child);
}

// The disk becomes a plain qcow2 file of its own.
void pointDiskAt(pugi::xml_node disk, const std::string& disk_path) {
  if (!disk.attribute("type")) disk.prepend_attribute("type");
  disk.attribute("type").set_value("file");
  pugi::xml_node driver = disk.child("driver");
  if (!driver) driver = disk.prepend_child("driver");
  if (!driver.attribute("name")) driver.append_attribute("name").set_value("qemu");
  if (!driver.attribute("type")) driver.append_attribute("type");
  driver.attribute("type").set_value("qcow2");
  pugi::xml_node old_source = disk.child("source");
  // A fresh source takes the old one's place, so pool, volume or other attributes of the old
  // storage cannot survive beside file.
  pugi::xml_node source = old_source ? disk.insert_child_before("source", old_source) : disk.append_child("source");
  source.append_attribute("file").set_value(disk_path.c_str());
  if (old_source) disk.remove_child(old_source);
  removeChildren(disk, "backingStore");
}

}  // namespace

std::optional<TemplateDisk> templateFirstDisk(const std::string& domain_xml) {
  pugi::xml_document document;
  if (!document.load_string(domain_xml.c_str())) return std::nullopt;
  pugi::xml_node disk = firstHardDisk(document.child("domain").child("devices"));
  if (!disk) return std::nullopt;
  pugi::xml_node source = disk.child("source");
  return TemplateDisk{
      .type = disk.attribute("type").value(),
      .driver_type = disk.child("driver").attribute("type").value(),
      .file = source.attribute("file").value(),
      .pool = source.attribute("pool").value(),
      .volume = source.attribute("volume").value(),
      .target = disk.child("target").attribute("dev").value(),
  };
}

core::Result<std::string> definitionFromTemplate(const std::string& template_xml, const std::string& name,
                                                 const std::string& disk_path) {
  pugi::xml_document document;
  pugi::xml_parse_result parsed = document.load_string(template_xml.c_str());
  if (!parsed) return core::Error(parsed.description());
  pugi::xml_node domain = document.child("domain");
  if (!domain) return core::Error("no domain element");
  // The old name is copied before the node is rewritten, because the seed image is recognised by
  // the template's name further down.
  const std::string template_name = domain.child("name").text().get();
  pugi::xml_node name_node = domain.child("name");
  if (!name_node) name_node = domain.prepend_child("name");
  name_node.text().set(name.c_str());
  // libvirt generates a UUID when none is given; keeping the template's would make both
  // definitions claim one identity.
  removeChildren(domain, "uuid");
  pugi::xml_node devices = domain.child("devices");
  pugi::xml_node disk = firstHardDisk(devices);
  if (!disk) return core::Error("template has no disk");
  pointDiskAt(disk, disk_path);
  // Without a mac element libvirt assigns a new address, so the new VM and the template do not
  // share one.
  for (pugi::xml_node interface : devices.children("interface")) removeChildren(interface, "mac");
  for (pugi::xml_node other = devices.child("disk"); other;) {
    // The next sibling is fetched first because a removed node can no longer be walked from.
    pugi::xml_node next = other.next_sibling("disk");
    if (isSeedImageOf(other, template_name)) devices.remove_child(other);
    other = next;
  }
  std::ostringstream out;
  document.save(out, "  ", pugi::format_indent | pugi::format_no_declaration);
  return out.str();
}

std::vector<std::string> snapshotCopyArguments(const std::string& snapshot_name, const std::string& source,
                                               const std::string& target, bool shared) {
  // A comma inside a qemu option value is written twice.
  std::string escaped;
  for (char c : snapshot_name) {
    // A snapshot named "a,b" becomes "a,,b", which qemu reads back as one value.
    escaped += c;
    if (c == ',') escaped += ',';
  }
  std::vector<std::string> arguments = {"qemu-img", "convert"};
  // Without -U, qemu-img refuses an image on which a running QEMU process holds a write lock.
  if (shared) arguments.emplace_back("-U");
  for (const std::string& argument : {std::string("-f"), std::string("qcow2"), std::string("-O"), std::string("qcow2"),
                                      std::string("-l"), "snapshot.name=" + escaped, source, target}) {
    arguments.push_back(argument);
  }
  return arguments;
}

}  // namespace tovik::libvirtclient
