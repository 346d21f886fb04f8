#include "libvirtclient/vm_details.h"

#include <libvirt/libvirt.h>

#include <pugixml.hpp>

#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/vm_lookup.h"

namespace tovik::libvirtclient {

namespace {

constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;

core::Disk diskFrom(const pugi::xml_node& disk) {
  return core::Disk{.SourcePath = disk.child("source").attribute("file").value(),
                    .TargetDev = disk.child("target").attribute("dev").value(),
                    .Device = disk.attribute("device").value()};
}

core::NIC nicFrom(const pugi::xml_node& interface) {
  pugi::xml_node source = interface.child("source");
  std::string network = source.attribute("network").value();
  return core::NIC{.MAC = interface.child("mac").attribute("address").value(),
                   .Source = network.empty() ? source.attribute("bridge").value() : network,
                   .Model = interface.child("model").attribute("type").value()};
}

void fillSummary(core::VM_Detailed& details, const virDomainInfo& info) {
  details.Summary.State = core::DomainStateName(info.state);
  details.Summary.MemoryKB = info.memory;
  details.Summary.VCPUs = info.nrVirtCpu;
  details.Summary.UptimeSec = info.cpuTime / kNanosPerSecond;
  details.MaxMemoryKB = info.maxMem;
}

}  // namespace

void applyDomainXML(core::VM_Detailed& details, std::string_view xml) {
  pugi::xml_document document;
  if (!document.load_buffer(xml.data(), xml.size())) return;
  pugi::xml_node domain = document.document_element();
  for (pugi::xml_node disk : domain.child("devices").children("disk")) {
    if (!details.Disks) details.Disks.emplace();
    details.Disks->push_back(diskFrom(disk));
  }
  for (pugi::xml_node interface : domain.child("devices").children("interface")) {
    if (!details.Nics) details.Nics.emplace();
    details.Nics->push_back(nicFrom(interface));
  }
  std::string os_type = domain.child("os").child("type").text().get();
  if (!os_type.empty()) details.OS = os_type;
}

Result<core::VM_Detailed> Client::GetVMDetails(const std::string& uuid) {
  auto domain = lookupDomainByUUID(connection(), uuid);
  if (!domain) return domain.error();
  core::VM_Detailed details;
  details.Summary.Name = domainName(domain->get());
  details.Summary.UUID = uuid;
  virDomainInfo info{};
  if (virDomainGetInfo(domain->get(), &info) < 0) return LastError().Wrap("domain get info");
  fillSummary(details, info);
  char* xml = virDomainGetXMLDesc(domain->get(), 0);
  if (xml == nullptr) return LastError().Wrap("domain xml");
  details.XML = TakeString(xml);
  applyDomainXML(details, details.XML);
  return details;
}

}  // namespace tovik::libvirtclient
