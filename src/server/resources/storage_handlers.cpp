#include <cstdint>
#include <string>
#include <tuple>

#include "core/records_json.h"
#include "server/error_status.h"
#include "server/handlers.h"
#include "server/reply.h"
#include "server/reply_records.h"
#include "server/request_records.h"
#include "server/server.h"

namespace tovik::server {

namespace {

constexpr std::string_view kInvalidJSON = "Invalid JSON in request body";

}  // namespace

Outcome handleGetStoragePools(Server& server, http::Request& request) {
  auto pools = server.client(request).GetStoragePools();
  if (!pools) return PlainError(pools.error());
  return UntypedRecordReply(*pools);
}

Outcome handleGetVolumes(Server& server, http::Request& request) {
  auto volumes = server.client(request).GetVolumes(request.PathParam("poolName"));
  if (!volumes) return PlainError(volumes.error());
  return UntypedRecordReply(*volumes);
}

Outcome handleCreateVolume(Server& server, http::Request& request) {
  auto config = DecodeBody<core::VolumeConfig>(request);
  if (!config) return ShapedError(kInvalidJSON, Refusal::kInvalid);
  if (auto created = server.client(request).CreateVolume(request.PathParam("poolName"), *config); !created) {
    return ShapedError(created.error());
  }
  return EmptyReply(201);
}

Outcome handleUpdateVolume(Server& server, http::Request& request) {
  const std::string pool = request.PathParam("poolName");
  const std::string volume = request.PathParam("volumeName");
  auto update = DecodeBody<VolumeUpdateRequest>(request);
  if (!update) return ShapedError(kInvalidJSON, Refusal::kInvalid);
  if (update->SizeGB < 0) return ShapedError("size_gb must not be negative", Refusal::kInvalid);
  const core::VolumeConfig config{.Name = volume, .SizeGB = static_cast<std::uint64_t>(update->SizeGB)};
  if (auto updated = server.client(request).UpdateVolume(pool, volume, config); !updated) {
    return ShapedError(updated.error(), "Failed to update volume: " + updated.error().message());
  }
  return RecordReply(StatusReply{"success"});
}

// DELETE /api/storage-pools/{poolName}/volumes/{volumeName}: the volume and
// its file; the status follows the kind of failure (an unknown pool or
// volume is not found).
Outcome handleDeleteVolume(Server& server, http::Request& request) {
  const std::string pool = request.PathParam("poolName");
  const std::string volume = request.PathParam("volumeName");
  if (auto deleted = server.client(request).DeleteVolume(pool, volume); !deleted) {
    return ShapedError(deleted.error(), "Failed to delete volume: " + deleted.error().message());
  }
  return EmptyReply(204);
}

}  // namespace tovik::server
