#include "core/records_json.h"
#include "server/handlers.h"
#include "server/reply.h"
#include "server/reply_records.h"
#include "server/server.h"

namespace tovik::server {

Outcome handleGetVMSnapshots(Server& server, http::Request& request) {
  auto snapshots = server.client(request).GetVMSnapshots(request.PathParam("uuid"));
  if (!snapshots) return PlainError(snapshots.error());
  return UntypedRecordReply(*snapshots);
}

Outcome handleCreateVMSnapshot(Server& server, http::Request& request) {
  auto body = DecodeBody<core::CreateSnapshotRequest>(request);
  if (!body) return ShapedError("Invalid JSON in request body", Refusal::kInvalid);
  auto snapshot = server.client(request).CreateVMSnapshot(request.PathParam("uuid"), *body);
  if (!snapshot) return ShapedError(snapshot.error());
  return RecordReply(*snapshot);
}

Outcome handleDeleteVMSnapshot(Server& server, http::Request& request) {
  auto deleted = server.client(request).DeleteVMSnapshot(request.PathParam("uuid"), request.PathParam("snapshotName"));
  if (!deleted) return ShapedError(deleted.error());
  return EmptyReply(204);
}

Outcome handleRevertToVMSnapshot(Server& server, http::Request& request) {
  auto reverted =
      server.client(request).RevertToVMSnapshot(request.PathParam("uuid"), request.PathParam("snapshotName"));
  if (!reverted) return ShapedError(reverted.error());
  return RecordReply(MessageReply{"Revert action initiated."});
}

}  // namespace tovik::server
