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

void handleGetVMs(Server& server, http::Request& request, http::Reply& reply) {
  auto vms = server.client(request).GetVMSummariesWithCPU(server.metrics(request).sampler().RecentListingCPU());
  if (!vms) return SendInternalError(reply, vms.error());
  SendRecordJSON(reply, *vms);
}

namespace {

// The reply names the failed step and its cause; a client's mistake (an image
// that is not there, a name already taken) is refused by its kind, anything
// else is internal (and gets the route's ERROR line).
void sendCreationFailure(http::Reply& reply, const core::Error& error) {
  SendShapedError(reply, error, "Failed to create VM: " + error.message());
}

}  // namespace

void handleCreateVM(Server& server, http::Request& request, http::Reply& reply) {
  auto config = DecodeBody<core::VMCreationConfig>(request);
  if (!config) return SendShapedError(reply, kInvalidJSONBody, Refusal::kInvalid);
  printLine(cloudInitDiagnostic(*config));
  if (core::Status valid = validateVMCreationConfig(*config); !valid) {
    return SendError(reply, valid.error().message(), Refusal::kInvalid);
  }
  auto vm = server.client(request).CreateVM(*config);
  if (!vm) return sendCreationFailure(reply, vm.error());
  SendRecordJSON(reply, *vm);
}

void handleGetVMDetails(Server& server, http::Request& request, http::Reply& reply) {
  std::string uuid = request.PathParam("uuid");
  auto vm = server.client(request).GetVMDetails(uuid);
  if (!vm) return sendVMFailure(reply, vm.error(), "Failed to get VM details: " + vm.error().message(), true);
  SendUntypedRecordJSON(reply, *vm);
}

void handleDeleteVM(Server& server, http::Request& request, http::Reply& reply) {
  bool delete_disks = request.query().Get("deleteDisks") == "true";
  core::Status deleted = server.client(request).DeleteVM(request.PathParam("uuid"), delete_disks);
  if (!deleted) return SendPlainError(reply, deleted.error());
  SendEmpty(reply, 200);
}

void handleVMAction(Server& server, http::Request& request, http::Reply& reply) {
  auto body = DecodeBody<VMActionRequest>(request);
  if (!body) return SendShapedError(reply, kInvalidJSONBody, Refusal::kInvalid);
  auto action = libvirtclient::ParseVMAction(body->Action);
  if (!action) return SendShapedError(reply, "unknown action", Refusal::kInvalid);
  core::Status done = server.client(request).PerformVMAction(request.PathParam("uuid"), *action);
  if (!done) return sendVMFailure(reply, done.error(), done.error().message(), true);
  SendEmpty(reply, 200);
}

}  // namespace tovik::server
