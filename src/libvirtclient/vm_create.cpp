#include <libvirt/libvirt.h>

#include <iostream>

#include "core/xml_text.h"
#include "host/domain_type.h"
#include "host/program.h"
#include "libvirtclient/client.h"
#include "libvirtclient/cloudinit/cloud_init.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/name_checks.h"
#include "libvirtclient/new_volume_guard.h"
#include "libvirtclient/xml/domain_xml.h"

namespace tovik::libvirtclient {

namespace {

constexpr const char* kSoftwareEmulationWarning =
    "Warning: KVM is not available on this host; the VM will run under software emulation";

void printWarning(const std::string& text) { std::cout << text << "\n" << std::flush; }

// The path of the first library image named exactly `image_name`.
Result<std::string> findImagePath(ClientInterface& client, const std::string& image_name) {
  // A missing image name is no error: the empty path makes makesDisk false, and the VM is defined
  // without a new volume.
  if (image_name.empty()) return std::string();
  auto images = client.GetImages();
  if (!images) return images.error().Wrap("failed to get images");
  for (const core::Image& image : *images) {
    if (image.Name == image_name) return image.Path;
  }
  return core::Error("image '" + image_name + "' not found in managed library", core::ErrorKind::kNotFound);
}

// qemu-img works on files, so the volume name has to be turned into the path libvirt reports for
// it.
Result<std::string> volumePath(virConnectPtr connection, const std::string& volume_name) {
  StoragePoolPtr pool(virStoragePoolLookupByName(connection, kManagedPoolName));
  if (!pool) return LastError().Wrap("lookup pool");
  StorageVolPtr volume(virStorageVolLookupByName(pool.get(), volume_name.c_str()));
  if (!volume) return LastError().Wrap("lookup volume");
  std::string path = TakeString(virStorageVolGetPath(volume.get()));
  if (path.empty()) return LastError().Wrap("get volume path");
  return path;
}

// Makes the new volume a copy-on-write overlay over the image, then grows it.
Status deriveFromTemplate(virConnectPtr connection, const std::string& volume_name, const std::string& image_path,
                          std::uint64_t size_gb) {
  auto path = volumePath(connection, volume_name);
  if (!path) return path.error();
  // This replaces the blank qcow2 file that CreateVolume made at the same path. Blocks not yet
  // written are read from the image, so it must stay in place and, as -F states, be qcow2 itself.
  Status created = host::RunHostProgram({"qemu-img", "create", "-f", "qcow2", "-F", "qcow2", "-b", image_path, *path});
  if (!created) return created.error().Wrap("failed to create disk from template");
  Status resized = host::RunHostProgram({"qemu-img", "resize", *path, std::to_string(size_gb) + "G"});
  // Without the resize the overlay keeps the image's virtual size and is still usable. Asking for
  // 10 GiB over a 20 GiB image ends here, since qemu-img does not shrink without being told to.
  if (!resized) printWarning("Warning: Failed to resize disk: " + resized.error().message());
  return {};
}

// On a remote host no program of this machine reaches the pool's folder:
// libvirt makes the overlay there from a volume description with the
// image as its backing store.
Status createOverlayVolume(virConnectPtr connection, const std::string& volume_name, const std::string& image_path,
                           std::uint64_t size_gb) {
  StoragePoolPtr pool(virStoragePoolLookupByName(connection, kManagedPoolName));
  if (!pool) return LastError().Wrap("lookup pool");
  const std::string xml = "<volume>\n  <name>" + core::EscapeXML(volume_name) + "</name>\n  <capacity unit=\"G\">" +
                          std::to_string(size_gb) +
                          "</capacity>\n  <target><format type=\"qcow2\"/></target>\n  <backingStore><path>" +
                          core::EscapeXML(image_path) + "</path><format type=\"qcow2\"/></backingStore>\n</volume>";
  StorageVolPtr volume(virStorageVolCreateXML(pool.get(), xml.c_str(), 0));
  if (!volume) return LastError().Wrap("failed to create disk from template");
  return {};
}

// Both types get a blank volume first; only "template" has it replaced by an overlay later.
bool makesDisk(const core::VMCreationConfig& config, const std::string& image_path) {
  return !image_path.empty() && (config.ImageType == "template" || config.ImageType == "iso");
}

std::string chosenDomainType() {
  // Every software-emulated VM is announced, whether detection or
  // TOVIK_DOMAIN_TYPE chose it.
  host::DomainTypeChoice choice = host::DetectDomainType();
  if (choice.type == host::kDomainTypeQEMU) printWarning(kSoftwareEmulationWarning);
  return choice.type;
}

Result<DomainPtr> defineDomain(virConnectPtr connection, const std::string& disk_volume, const std::string& image_path,
                               const core::VMCreationConfig& config) {
  auto xml = marshalDomainXML(buildDomainXML(disk_volume, image_path, config, chosenDomainType()));
  if (!xml) return xml.error().Wrap("failed to marshal domain xml");
  DomainPtr domain(virDomainDefineXML(connection, xml->c_str()));
  if (!domain) {
    // Taken before the name lookup below, which would overwrite libvirt's last error.
    core::Error failure = LastError().Wrap("failed to define domain from xml");
    // libvirt reports a name already taken as a plain operation failure.
    if (DomainPtr(virDomainLookupByName(connection, config.Name.c_str()))) {
      return failure.WithKind(core::ErrorKind::kConflict);
    }
    // The lookup found no such name and left an error of its own, which is cleared because
    // `failure` already holds the one to report.
    virResetLastError();
    return failure;
  }
  return domain;
}

Result<std::string> domainUUID(virDomainPtr domain) {
  char uuid[VIR_UUID_STRING_BUFLEN] = {};
  if (virDomainGetUUIDString(domain, uuid) < 0) return LastError().Wrap("get domain uuid");
  return std::string(uuid);
}

// Seed image, start, and the new VM's details.
Result<core::VM_Detailed> finishCreation(Client& client, virDomainPtr domain, const core::VMCreationConfig& config) {
  if (config.CloudInit) {
    std::string user_data = generateUserDataYAML(config.CloudInit);
    Status seed = client.remote() ? uploadAndAttachCloudInitISO(client.connection(), domain, user_data, config.Name)
                                  : createAndAttachCloudInitISO(client.connection(), domain, user_data, config.Name,
                                                                kManagedPoolPath);
    if (!seed) printWarning("Warning: Failed to create cloud-init ISO: " + seed.error().message());
  }
  // A start failure is announced; the details still show the state.
  if (config.StartOnCreate && virDomainCreate(domain) < 0) {
    printWarning("Warning: Failed to start VM: " + LastError().message());
  }
  auto uuid = domainUUID(domain);
  if (!uuid) return uuid.error();
  return client.GetVMDetails(*uuid);
}

}  // namespace

Result<core::VM_Detailed> Client::CreateVM(const core::VMCreationConfig& config) {
  return run([&]() -> Result<core::VM_Detailed> {
    if (Status free = CheckDomainNameFree(connection(), config.Name); !free) return free.error();
    auto image_path = findImagePath(*this, config.ImageName);
    if (!image_path) return image_path.error();
    std::string disk_volume;
    const bool overlay_there = remote() && config.ImageType == "template";
    if (makesDisk(config, *image_path)) {
      disk_volume = config.Name + "-disk-0.qcow2";
      Status volume = overlay_there
                          ? createOverlayVolume(connection(), disk_volume, *image_path, config.DiskSizeGB)
                          : CreateVolume(kManagedPoolName, {.Name = disk_volume, .SizeGB = config.DiskSizeGB});
      if (!volume) return volume.error().Wrap("could not create vm disk volume");
    }
    NewVolumeGuard guard(*this, disk_volume);
    if (config.ImageType == "template" && !disk_volume.empty() && !overlay_there) {
      Status derived = deriveFromTemplate(connection(), disk_volume, *image_path, config.DiskSizeGB);
      if (!derived) return derived.error();
    }
    auto domain = defineDomain(connection(), disk_volume, *image_path, config);
    if (!domain) return domain.error();
    guard.Keep();
    return finishCreation(*this, domain->get(), config);
  });
}

}  // namespace tovik::libvirtclient
