#include "libvirtclient/move/move.h"

#include "libvirtclient/errors.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/move/steps.h"

namespace tovik::libvirtclient::move {

using core::Error;
using core::ErrorKind;

std::string HostOfURI(const std::string& uri) {
  const auto scheme_end = uri.find("://");
  if (scheme_end == std::string::npos) return "";
  const auto start = scheme_end + 3;
  std::string authority = uri.substr(start, uri.find_first_of("/?", start) - start);
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    return close == std::string::npos ? "" : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

core::Result<ConnectPtr> OpenHost(const std::string& uri) {
  ConnectPtr connection(virConnectOpen(uri.c_str()));
  if (!connection) return LastError().WithKind(ErrorKind::kUnavailable);
  return connection;
}

core::Result<MoveOutcome> MoveVM(virConnectPtr source, virConnectPtr target, const MoveRequest& request,
                                 const ProgressCallback& progress, const std::atomic<bool>& cancel) {
  DomainPtr domain(virDomainLookupByName(source, request.vm.c_str()));
  if (!domain) return Error("VM " + request.vm + " not found", ErrorKind::kNotFound);
  const int active = virDomainIsActive(domain.get());
  if (active < 0) return LastError();
  const bool live = request.live.value_or(active == 1);
  if (live && active == 0) return Error("a live move needs a running VM", ErrorKind::kConflict);
  if (!live && active == 1) return Error("a cold move needs a stopped VM", ErrorKind::kConflict);
  if (DomainPtr taken(virDomainLookupByName(target, request.vm.c_str())); taken) {
    return Error("a VM named " + request.vm + " already exists on the target host", ErrorKind::kConflict);
  }
  unsigned char uuid[VIR_UUID_BUFLEN];
  if (virDomainGetUUID(domain.get(), uuid) == 0) {
    if (DomainPtr same(virDomainLookupByUUID(target, uuid)); same) {
      return Error("the VM's UUID is already used on the target host", ErrorKind::kConflict);
    }
  }
  if (progress) progress(MoveProgress{"preparing", 0, 0});

  const unsigned xml_flags = VIR_DOMAIN_XML_SECURE | (live ? VIR_DOMAIN_XML_MIGRATABLE : VIR_DOMAIN_XML_INACTIVE);
  const std::string xml = TakeString(virDomainGetXMLDesc(domain.get(), xml_flags));
  if (xml.empty()) return LastError();
  auto disks = DiskVolumesOf(source, xml);
  if (!disks) return disks.error();
  TargetVolumes twins(target);
  if (auto made = twins.Create(*disks); !made) return made.error();

  MoveContext context;
  context.source = source;
  context.target = target;
  context.domain = domain.get();
  context.request = &request;
  context.domain_xml = xml;
  context.disks = &*disks;
  context.twins = &twins;
  context.progress = &progress;
  context.cancel = &cancel;
  for (const DiskVolume& disk : *disks) context.bytes_total += disk.physical;
  return live ? LiveMove(context) : ColdMove(context);
}

}  // namespace tovik::libvirtclient::move
