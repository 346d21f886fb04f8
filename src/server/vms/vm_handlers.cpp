// Listing, creation, details, deletion and actions of VMs.

#include "core/records_json.h"
#include "logger/logger.h"
#include "server/error_status.h"
#include "server/handlers.h"
#include "server/reply.h"
#include "server/server.h"
#include "server/vms/validation.h"
#include "server/vms/vm_replies.h"
#include "server/vms/vm_requests.h"

namespace tovik::server {

Outcome handleGetVMs(Server& server, http::Request& request) {
  auto vms = server.client(request).GetVMSummariesWithCPU(server.metrics(request).sampler().RecentListingCPU());
  if (!vms) return InternalError(vms.error());
  return RecordReply(*vms);
}

namespace {

// The reply names the failed step and its cause; a client's mistake (an image
// that is not there, a name already taken) is refused by its kind, anything
// else is internal (and gets the route's ERROR line).
Outcome creationFailure(const core::Error& error) {
  return ShapedError(error, "Failed to create VM: " + error.message());
}

}  // namespace

Outcome handleCreateVM(Server& server, http::Request& request) {
  auto config = DecodeBody<core::VMCreationConfig>(request);
  if (!config) return ShapedError(kInvalidJSONBody, Refusal::kInvalid);
  printLine(cloudInitDiagnostic(*config));
  if (core::Status valid = validateVMCreationConfig(*config); !valid) {
    return JSONError(valid.error().message(), Refusal::kInvalid);
  }
  auto vm = server.client(request).CreateVM(*config);
  if (!vm) return creationFailure(vm.error());
  return RecordReply(*vm);
}

Outcome handleGetVMDetails(Server& server, http::Request& request) {
  std::string uuid = request.PathParam("uuid");
  auto vm = server.client(request).GetVMDetails(uuid);
  if (!vm) return vmFailure(vm.error(), "Failed to get VM details: " + vm.error().message(), true);
  return UntypedRecordReply(*vm);
}

Outcome handleDeleteVM(Server& server, http::Request& request) {
  bool delete_disks = request.query().Get("deleteDisks") == "true";
  core::Status deleted = server.client(request).DeleteVM(request.PathParam("uuid"), delete_disks);
  if (!deleted) return PlainError(deleted.error());
  return EmptyReply(200);
}

Outcome handleVMAction(Server& server, http::Request& request) {
  auto body = DecodeBody<VMActionRequest>(request);
  if (!body) return ShapedError(kInvalidJSONBody, Refusal::kInvalid);
  auto action = libvirtclient::ParseVMAction(body->Action);
  if (!action) return ShapedError("unknown action", Refusal::kInvalid);
  core::Status done = server.client(request).PerformVMAction(request.PathParam("uuid"), *action);
  if (!done) return vmFailure(done.error(), done.error().message(), true);
  return EmptyReply(200);
}

}  // namespace tovik::server
