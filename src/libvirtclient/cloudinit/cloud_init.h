#pragma once

// The NoCloud seed image of a new VM: the user-data document, the ISO built
// from user-data, meta-data and vendor-data, and its attachment to the domain
// as an IDE CD-ROM.

#include <libvirt/libvirt.h>

#include <optional>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/result.h"

namespace tovik::libvirtclient {

// The user-data document: RawUserData unchanged when it is not empty, else
// the "#cloud-config" document of the common fields ("" for no configuration).
std::string generateUserDataYAML(const std::optional<core::CloudInitConfig>& config);

// "instance-id: <name>\nlocal-hostname: <name>\n".
std::string metaDataText(const std::string& vm_name);

// "<images_directory>/<vm_name>-cloudinit.iso".
std::string seedImagePath(const std::string& images_directory, const std::string& vm_name);

// Writes the three seed files into a private temporary directory
// "cloudinit-<vm_name>-XXXXXX" (removed again on every way out) and builds the
// ISO at `image_path` with genisoimage, or mkisofs when that fails; gives it
// the owner and group of `owner_directory` and permission bits 0644.
core::Status buildSeedImage(const std::string& image_path, const std::string& user_data, const std::string& vm_name,
                            const std::string& owner_directory);

// The `dev` of every disk target in a domain document.
core::Result<std::vector<std::string>> diskTargets(const std::string& domain_xml);

// "hdc" when no disk uses it, else "hdd", else "no available IDE devices for cloud-init".
core::Result<std::string> chooseSeedDevice(const std::vector<std::string>& targets);

// The six-line CD-ROM element (path escaped for XML).
std::string seedDiskElement(const std::string& image_path, const std::string& device);

// Inserts the element, a line feed and two spaces before the last
// "</devices>"; "failed to update domain XML: could not find </devices> tag in
// domain XML" without one.
core::Result<std::string> addDiskToXML(const std::string& domain_xml, const std::string& disk_element);

// For a hypervisor on another host: the seed image built in a private
// temporary folder here, uploaded into the managed pool there (the local
// copy removed on every way out), and attached by its path on that host.
core::Status uploadAndAttachCloudInitISO(virConnectPtr connection, virDomainPtr domain, const std::string& user_data,
                                         const std::string& vm_name);

// Adds the seed image at `image_path` to the domain's persistent definition.
core::Status attachSeedImage(virConnectPtr connection, virDomainPtr domain, const std::string& image_path);

// Builds "<images_directory>/<vm_name>-cloudinit.iso" and attaches it.
core::Status createAndAttachCloudInitISO(virConnectPtr connection, virDomainPtr domain, const std::string& user_data,
                                         const std::string& vm_name, const std::string& images_directory);

}  // namespace tovik::libvirtclient
