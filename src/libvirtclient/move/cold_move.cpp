#include "libvirtclient/errors.h"
#include "libvirtclient/move/steps.h"

namespace tovik::libvirtclient::move {

core::Result<MoveOutcome> ColdMove(const MoveContext& context) {
  auto copied = CopyDisks(context, false);
  if (!copied) return copied.error();
  if (context.cancel->load()) return core::Error(kMoveCancelled);

  context.Report("finishing", context.bytes_total);
  auto xml = WithTargetPaths(context.domain_xml, *context.disks);
  if (!xml) return xml.error();
  DomainPtr defined(virDomainDefineXML(context.target, xml->c_str()));
  if (!defined) return LastError().Wrap("defining the VM on the target host");
  constexpr unsigned kUndefineAll = VIR_DOMAIN_UNDEFINE_MANAGED_SAVE | VIR_DOMAIN_UNDEFINE_SNAPSHOTS_METADATA |
                                    VIR_DOMAIN_UNDEFINE_NVRAM | VIR_DOMAIN_UNDEFINE_CHECKPOINTS_METADATA;
  if (virDomainUndefineFlags(context.domain, kUndefineAll) != 0) {
    core::Error error = LastError().Wrap("undefining the VM on the source host");
    virDomainUndefineFlags(defined.get(), kUndefineAll);
    return error;
  }
  context.twins->Keep();
  MoveOutcome outcome;
  outcome.bytes_total = context.bytes_total;
  if (auto removed = DeleteSourceVolumes(context.source, *context.disks); !removed) {
    outcome.warning = removed.error().message();
  }
  return outcome;
}

}  // namespace tovik::libvirtclient::move
