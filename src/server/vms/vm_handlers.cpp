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

void handleGetVMs(Server& server, http::Request&, http::Reply& reply) {
  auto vms = server.client().GetVMSummariesWithCPU(server.metrics().sampler().RecentListingCPU());
  if (!vms) return SendInternalError(reply, vms.error());
  SendRecordJSON(reply, *vms);
}

namespace {

// The reply names the failed step and its cause; a client's mistake (an image
// that is not there, a name already taken) gets its 4xx, anything else 500
// and one ERROR line for the admin.
void sendCreationFailure(http::Reply& reply, const core::Error& error, const std::string& name) {
  const int status = StatusForError(error);
  if (status == 500) {
    logger::Error("Failed to create VM", {{"route", "POST /api/vms"}, {"name", name}, {"error", error.message()}});
  }
  SendShapedError(reply, error, "Failed to create VM: " + error.message(), status);
}

}  // namespace

void handleCreateVM(Server& server, http::Request& request, http::Reply& reply) {
  auto config = DecodeBody<core::VMCreationConfig>(request);
  if (!config) return SendShapedError(reply, kInvalidJSONBody, 400);
  printLine(cloudInitDiagnostic(*config));
  if (core::Status valid = validateVMCreationConfig(*config); !valid) {
    return SendError(reply, valid.error().message(), 400);
  }
  auto vm = server.client().CreateVM(*config);
  if (!vm) return sendCreationFailure(reply, vm.error(), config->Name);
  SendRecordJSON(reply, *vm);
}

void handleGetVMDetails(Server& server, http::Request& request, http::Reply& reply) {
  std::string uuid = request.PathParam("uuid");
  if (core::Status valid = validateUUID(uuid); !valid) return SendError(reply, valid.error().message(), 400);
  auto vm = server.client().GetVMDetails(uuid);
  if (!vm) return sendVMFailure(reply, vm.error(), "Failed to get VM details", true);
  SendUntypedRecordJSON(reply, *vm);
}

void handleDeleteVM(Server& server, http::Request& request, http::Reply& reply) {
  bool delete_disks = request.query().Get("deleteDisks") == "true";
  core::Status deleted = server.client().DeleteVM(request.PathParam("uuid"), delete_disks);
  if (!deleted) return SendPlainError(reply, deleted.error(), 500);
  SendEmpty(reply, 200);
}

void handleVMAction(Server& server, http::Request& request, http::Reply& reply) {
  auto body = DecodeBody<VMActionRequest>(request);
  if (!body) return SendShapedError(reply, kInvalidJSONBody, 400);
  core::Status done = server.client().PerformVMAction(request.PathParam("uuid"), body->Action);
  if (!done) return sendVMFailure(reply, done.error(), done.error().message(), true);
  SendEmpty(reply, 200);
}

}  // namespace tovik::server
