#include "core/records_json.h"
#include "server/handlers.h"
#include "server/reply.h"
#include "server/reply_records.h"
#include "server/server.h"

namespace tovik::server {

void handleGetVMSnapshots(Server& server, http::Request& request, http::Reply& reply) {
  auto snapshots = server.client(request).GetVMSnapshots(request.PathParam("uuid"));
  if (!snapshots) return SendPlainError(reply, snapshots.error());
  SendUntypedRecordJSON(reply, *snapshots);
}

void handleCreateVMSnapshot(Server& server, http::Request& request, http::Reply& reply) {
  auto body = DecodeBody<core::CreateSnapshotRequest>(request);
  if (!body) return SendShapedError(reply, "Invalid JSON in request body", Refusal::kInvalid);
  auto snapshot = server.client(request).CreateVMSnapshot(request.PathParam("uuid"), *body);
  if (!snapshot) return SendShapedError(reply, snapshot.error());
  SendRecordJSON(reply, *snapshot);
}

void handleDeleteVMSnapshot(Server& server, http::Request& request, http::Reply& reply) {
  auto deleted = server.client(request).DeleteVMSnapshot(request.PathParam("uuid"), request.PathParam("snapshotName"));
  if (!deleted) return SendShapedError(reply, deleted.error());
  SendEmpty(reply, 204);
}

void handleRevertToVMSnapshot(Server& server, http::Request& request, http::Reply& reply) {
  auto reverted =
      server.client(request).RevertToVMSnapshot(request.PathParam("uuid"), request.PathParam("snapshotName"));
  if (!reverted) return SendShapedError(reply, reverted.error());
  SendRecordJSON(reply, MessageReply{"Revert action initiated."});
}

}  // namespace tovik::server
