#include <stdlib.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>

#include "core/system_error_text.h"
#include "core/xml_text.h"
#include "libvirtclient/cloudinit/cloud_init.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/image_library_records.h"
#include "libvirtclient/volume_upload.h"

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

core::Status uploadAndAttachCloudInitISO(virConnectPtr connection, virDomainPtr domain, const std::string& user_data,
                                         const std::string& vm_name) {
  char folder[] = "/tmp/tovik-seed-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return core::PathError("mkdtemp", folder, errno);
  const std::string local_path = seedImagePath(folder, vm_name);
  core::Status attached = [&]() -> core::Status {
    if (auto built = buildSeedImage(local_path, user_data, vm_name, folder); !built) return built;
    auto pool = lookupManagedPool(connection);
    if (!pool) return pool.error();
    auto volume = UploadFileAsVolume(pool->get(), imageNameFromPath(local_path), local_path);
    if (!volume) return volume.error().Wrap("failed to upload cloud-init ISO");
    std::string remote_path = TakeString(virStorageVolGetPath(volume->get()));
    if (remote_path.empty()) return LastError().Wrap("get volume path");
    return attachSeedImage(connection, domain, remote_path);
  }();
  ::unlink(local_path.c_str());
  ::rmdir(folder);
  return attached;
}

}  // namespace tovik::libvirtclient
