#include <libvirt/libvirt.h>

#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/vm_lookup.h"
#include "libvirtclient/xml/device_xml.h"

namespace tovik::libvirtclient {

namespace {

Status redefineWithInterface(virConnectPtr connection, virDomainPtr domain, const std::string& element) {
  char* raw_xml = virDomainGetXMLDesc(domain, 0);
  if (raw_xml == nullptr) return LastError().Wrap("failed to get domain XML");
  auto updated = addInterfaceToXML(TakeString(raw_xml), element);
  if (!updated) return updated.error().Wrap("failed to update domain XML");
  // Defining XML that carries the UUID of an existing domain replaces that domain's definition
  // instead of adding a second domain.
  DomainPtr defined(virDomainDefineXML(connection, updated->c_str()));
  if (!defined) return LastError().Wrap("failed to redefine domain");
  return {};
}

Status attachInterface(virConnectPtr connection, virDomainPtr domain, const std::string& element) {
  int state = VIR_DOMAIN_NOSTATE;
  int reason = 0;
  if (virDomainGetState(domain, &state, &reason, 0) != 0) return LastError().Wrap("failed to get domain state");
  // VIR_DOMAIN_RUNNING alone leads to a hot-plug. A domain that is shut off gets the interface in
  // its definition and sees it at the next start.
  if (state != VIR_DOMAIN_RUNNING) return redefineWithInterface(connection, domain, element);
  if (virDomainAttachDevice(domain, element.c_str()) != 0) {
    return LastError().Wrap("failed to attach network interface");
  }
  return {};
}

}  // namespace

Status Client::AttachDiskToVM(const std::string& uuid, const std::string& volume_path,
                              const std::string& target_device) {
  return run([&]() -> Status {
    auto domain = lookupDomainByUUID(connection(), uuid);
    if (!domain) return domain.error();
    std::string name = domainName(domain->get());
    std::string element = buildDiskXML(volume_path, target_device);
    if (virDomainAttachDevice(domain->get(), element.c_str()) != 0) return LastError().Wrap("failed to attach disk");
    activity().Add("Disk Attached", name, "Success", "Disk " + volume_path + " attached as " + target_device);
    return {};
  });
}

Status Client::AttachNetworkInterfaceToVM(const std::string& uuid, const std::string& network_name,
                                          const std::string& model) {
  return run([&]() -> Status {
    auto domain = lookupDomainByUUID(connection(), uuid);
    if (!domain) return domain.error();
    std::string name = domainName(domain->get());
    auto host_interfaces = GetSystemInterfaces();
    std::string kind =
        host_interfaces && *host_interfaces ? chooseInterfaceKind(**host_interfaces, network_name) : "network";
    std::string element = buildInterfaceXML(kind, network_name, model);
    if (Status attached = attachInterface(connection(), domain->get(), element); !attached) return attached;
    activity().Add("Network Interface Attached", name, "Success",
                   "Network interface attached to " + network_name + " (" + kind + ")");
    return {};
  });
}

}  // namespace tovik::libvirtclient
