#include "server/jobs/start_move.h"

#include <memory>

namespace tovik::server::jobs {

core::Result<std::string> StartMove(MoveJobs& jobs, const hosts::HostSet& registry, hosts::Host& from,
                                    const std::string& uuid, const MoveRequestBody& body) {
  std::shared_ptr<hosts::Host> to = registry.Find(body.Target);
  if (!to) return core::Error("unknown host " + body.Target, core::ErrorKind::kNotFound);
  if (to->name() == from.name()) {
    return core::Error("the VM is already on host " + to->name(), core::ErrorKind::kInvalidArgument);
  }
  auto vm = from.client().GetVMDetails(uuid);
  if (!vm) return vm.error();
  auto started = jobs.Start({.vm = vm->Summary.Name,
                             .from = from.name(),
                             .to = to->name(),
                             .source_uri = from.connectionURI(),
                             .target_uri = to->connectionURI(),
                             .live = body.Live});
  if (!started) return started.error();
  core::Status prepared = jobs.WaitPrepared(*started);
  if (!prepared) return prepared.error();
  return *started;
}

}  // namespace tovik::server::jobs
