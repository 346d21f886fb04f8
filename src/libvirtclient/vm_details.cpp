#include <libvirt/libvirt.h>

#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/standby_client.h"
#include "libvirtclient/vm_lookup.h"
#include "libvirtclient/xml/vm_details_xml.h"

namespace tovik::libvirtclient {

namespace {

constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;

void fillSummary(core::VM_Detailed& details, const virDomainInfo& info) {
  details.Summary.State = core::DomainStateName(info.state);
  details.Summary.MemoryKB = info.memory;
  details.Summary.VCPUs = info.nrVirtCpu;
  // cpuTime is the CPU time used, in nanoseconds, and the integer division drops the fraction:
  // 2'500'000'000 gives 2.
  details.Summary.UptimeSec = info.cpuTime / kNanosPerSecond;
  details.MaxMemoryKB = info.maxMem;
}

}  // namespace

Result<core::VM_Detailed> Client::GetVMDetails(const std::string& uuid) {
  if (standBy()) return standby::SampleVM(uuid);
  return run([&]() -> Result<core::VM_Detailed> {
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
  });
}

}  // namespace tovik::libvirtclient
