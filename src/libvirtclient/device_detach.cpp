// Disks and network interfaces taken out of a VM: live and config detach for
// a running VM, a new definition without the device for one that is not.

#include <libvirt/libvirt.h>

#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/vm_lookup.h"
#include "libvirtclient/xml/device_detach_xml.h"

namespace tovik::libvirtclient {

namespace {

struct Detach {
  DeviceKind kind;
  const std::string& key;
  const char* failure;  // "failed to detach disk"
};

Result<std::string> domainXML(virDomainPtr domain, unsigned int flags) {
  char* raw = virDomainGetXMLDesc(domain, flags);
  if (raw == nullptr) return LastError().Wrap("failed to get domain XML");
  return TakeString(raw);
}

Status redefineWithout(virConnectPtr connection, const std::string& inactive_xml, const Detach& detach) {
  auto updated = removeDeviceFromXML(inactive_xml, detach.kind, detach.key);
  if (!updated) return updated.error();
  DomainPtr defined(virDomainDefineXML(connection, updated->c_str()));
  if (!defined) return LastError().Wrap("failed to redefine domain");
  return {};
}

// The flags name where the device is: the live domain, the definition, or both.
Status detachDevice(virConnectPtr connection, virDomainPtr domain, const Detach& detach) {
  int active = virDomainIsActive(domain);
  if (active < 0) return LastError().Wrap("failed to get domain state");
  auto inactive_xml = domainXML(domain, VIR_DOMAIN_XML_INACTIVE);
  if (!inactive_xml) return inactive_xml.error();
  std::optional<std::string> in_config = findDeviceXML(*inactive_xml, detach.kind, detach.key);
  if (active == 0) {
    if (!in_config) return deviceNotFound(detach.kind, detach.key);
    return redefineWithout(connection, *inactive_xml, detach);
  }
  auto live_xml = domainXML(domain, 0);
  if (!live_xml) return live_xml.error();
  std::optional<std::string> in_live = findDeviceXML(*live_xml, detach.kind, detach.key);
  if (!in_live && !in_config) return deviceNotFound(detach.kind, detach.key);
  unsigned int flags = 0;
  if (in_live) flags |= VIR_DOMAIN_AFFECT_LIVE;
  if (in_config && virDomainIsPersistent(domain) == 1) flags |= VIR_DOMAIN_AFFECT_CONFIG;
  const std::string& element = in_live ? *in_live : *in_config;
  if (virDomainDetachDeviceFlags(domain, element.c_str(), flags) != 0) return LastError().Wrap(detach.failure);
  return {};
}

}  // namespace

Status Client::DetachDiskFromVM(const std::string& uuid, const std::string& target_device) {
  return run([&]() -> Status {
    auto domain = lookupDomainByUUID(connection(), uuid);
    if (!domain) return domain.error();
    std::string name = domainName(domain->get());
    Detach detach{DeviceKind::kDisk, target_device, "failed to detach disk"};
    if (Status detached = detachDevice(connection(), domain->get(), detach); !detached) return detached;
    activity().Add("Disk Detached", name, "Success", "Disk " + target_device + " detached");
    return {};
  });
}

Status Client::DetachNetworkInterfaceFromVM(const std::string& uuid, const std::string& mac_address) {
  return run([&]() -> Status {
    auto domain = lookupDomainByUUID(connection(), uuid);
    if (!domain) return domain.error();
    std::string name = domainName(domain->get());
    Detach detach{DeviceKind::kInterface, mac_address, "failed to detach network interface"};
    if (Status detached = detachDevice(connection(), domain->get(), detach); !detached) return detached;
    activity().Add("Network Interface Detached", name, "Success", "Network interface " + mac_address + " detached");
    return {};
  });
}

}  // namespace tovik::libvirtclient
