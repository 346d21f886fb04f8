// Disks and network interfaces added to a VM.

#include "server/handlers.h"
#include "server/reply.h"
#include "server/reply_records.h"
#include "server/server.h"
#include "server/vms/vm_replies.h"
#include "server/vms/vm_requests.h"

namespace tovik::server {

Outcome handleAttachDiskToVM(Server& server, http::Request& request) {
  auto body = DecodeBody<AttachDiskRequest>(request);
  if (!body) return ShapedError(kInvalidJSONBody, Refusal::kInvalid);
  core::Status attached =
      server.client(request).AttachDiskToVM(request.PathParam("uuid"), body->VolumePath, body->TargetDev);
  if (!attached) return ShapedError(attached.error());
  return RecordReply(MessageReply{"Disk attached successfully"});
}

Outcome handleAttachNetworkInterfaceToVM(Server& server, http::Request& request) {
  auto body = DecodeBody<AttachNetworkRequest>(request);
  if (!body) return ShapedError(kInvalidJSONBody, Refusal::kInvalid);
  const std::string& source = chosenNetworkSource(*body);
  if (source.empty() || body->Model.empty()) {
    return ShapedError("Missing required fields: source/networkName and model", Refusal::kInvalid);
  }
  core::Status attached =
      server.client(request).AttachNetworkInterfaceToVM(request.PathParam("uuid"), source, body->Model);
  if (!attached)
    return ShapedError(attached.error(), "Failed to attach network interface: " + attached.error().message());
  return RecordReply(MessageReply{"Network interface attached successfully"});
}

namespace {

// A VM that does not exist is "VM not found"; a device it does not have is
// not found with the client's text; anything else by its kind with it.
Outcome detachFailure(const core::Error& error) {
  if (RefusalFor(error) == Refusal::kNotFound && error.message().starts_with("lookup domain")) {
    return ShapedError("VM not found", Refusal::kNotFound);
  }
  return ShapedError(error);
}

}  // namespace

Outcome handleDetachDiskFromVM(Server& server, http::Request& request) {
  core::Status detached =
      server.client(request).DetachDiskFromVM(request.PathParam("uuid"), request.PathParam("target"));
  if (!detached) return detachFailure(detached.error());
  return JSONReply({{"message", "Disk detached successfully"}});
}

Outcome handleDetachNetworkInterfaceFromVM(Server& server, http::Request& request) {
  core::Status detached =
      server.client(request).DetachNetworkInterfaceFromVM(request.PathParam("uuid"), request.PathParam("mac"));
  if (!detached) return detachFailure(detached.error());
  return JSONReply({{"message", "Network interface detached successfully"}});
}

}  // namespace tovik::server
