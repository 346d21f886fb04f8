// Disks and network interfaces added to a VM.

#include "server/handlers.h"
#include "server/reply.h"
#include "server/reply_records.h"
#include "server/server.h"
#include "server/vms/vm_replies.h"
#include "server/vms/vm_requests.h"

namespace tovik::server {

void handleAttachDiskToVM(Server& server, http::Request& request, http::Reply& reply) {
  auto body = DecodeBody<AttachDiskRequest>(request);
  if (!body) return SendShapedError(reply, kInvalidJSONBody, Refusal::kInvalid);
  core::Status attached =
      server.client(request).AttachDiskToVM(request.PathParam("uuid"), body->VolumePath, body->TargetDev);
  if (!attached) return SendShapedError(reply, attached.error());
  SendRecordJSON(reply, MessageReply{"Disk attached successfully"});
}

void handleAttachNetworkInterfaceToVM(Server& server, http::Request& request, http::Reply& reply) {
  auto body = DecodeBody<AttachNetworkRequest>(request);
  if (!body) return SendShapedError(reply, kInvalidJSONBody, Refusal::kInvalid);
  const std::string& source = chosenNetworkSource(*body);
  if (source.empty() || body->Model.empty()) {
    return SendShapedError(reply, "Missing required fields: source/networkName and model", Refusal::kInvalid);
  }
  core::Status attached =
      server.client(request).AttachNetworkInterfaceToVM(request.PathParam("uuid"), source, body->Model);
  if (!attached)
    return SendShapedError(reply, attached.error(),
                           "Failed to attach network interface: " + attached.error().message());
  SendRecordJSON(reply, MessageReply{"Network interface attached successfully"});
}

namespace {

// A VM that does not exist is "VM not found"; a device it does not have is
// not found with the client's text; anything else by its kind with it.
void sendDetachFailure(http::Reply& reply, const core::Error& error) {
  if (RefusalFor(error) == Refusal::kNotFound && error.message().starts_with("lookup domain")) {
    return SendShapedError(reply, "VM not found", Refusal::kNotFound);
  }
  SendShapedError(reply, error);
}

}  // namespace

void handleDetachDiskFromVM(Server& server, http::Request& request, http::Reply& reply) {
  core::Status detached =
      server.client(request).DetachDiskFromVM(request.PathParam("uuid"), request.PathParam("target"));
  if (!detached) return sendDetachFailure(reply, detached.error());
  SendJSON(reply, {{"message", "Disk detached successfully"}});
}

void handleDetachNetworkInterfaceFromVM(Server& server, http::Request& request, http::Reply& reply) {
  core::Status detached =
      server.client(request).DetachNetworkInterfaceFromVM(request.PathParam("uuid"), request.PathParam("mac"));
  if (!detached) return sendDetachFailure(reply, detached.error());
  SendJSON(reply, {{"message", "Network interface detached successfully"}});
}

}  // namespace tovik::server
