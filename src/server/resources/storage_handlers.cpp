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

void handleGetStoragePools(Server& server, http::Request& request, http::Reply& reply) {
  auto pools = server.client(request).GetStoragePools();
  if (!pools) return SendPlainError(reply, pools.error());
  SendUntypedRecordJSON(reply, *pools);
}

void handleGetVolumes(Server& server, http::Request& request, http::Reply& reply) {
  auto volumes = server.client(request).GetVolumes(request.PathParam("poolName"));
  if (!volumes) return SendPlainError(reply, volumes.error());
  SendUntypedRecordJSON(reply, *volumes);
}

void handleCreateVolume(Server& server, http::Request& request, http::Reply& reply) {
  auto config = DecodeBody<core::VolumeConfig>(request);
  if (!config) return SendShapedError(reply, kInvalidJSON, Refusal::kInvalid);
  if (auto created = server.client(request).CreateVolume(request.PathParam("poolName"), *config); !created) {
    return SendShapedError(reply, created.error());
  }
  SendEmpty(reply, 201);
}

void handleUpdateVolume(Server& server, http::Request& request, http::Reply& reply) {
  const std::string pool = request.PathParam("poolName");
  const std::string volume = request.PathParam("volumeName");
  auto update = DecodeBody<VolumeUpdateRequest>(request);
  if (!update) return SendShapedError(reply, kInvalidJSON, Refusal::kInvalid);
  if (update->SizeGB < 0) return SendShapedError(reply, "size_gb must not be negative", Refusal::kInvalid);
  const core::VolumeConfig config{.Name = volume, .SizeGB = static_cast<std::uint64_t>(update->SizeGB)};
  if (auto updated = server.client(request).UpdateVolume(pool, volume, config); !updated) {
    return SendShapedError(reply, updated.error(), "Failed to update volume: " + updated.error().message());
  }
  SendRecordJSON(reply, StatusReply{"success"});
}

// DELETE /api/storage-pools/{poolName}/volumes/{volumeName}: the volume and
// its file; the status follows the kind of failure (an unknown pool or
// volume is not found).
void handleDeleteVolume(Server& server, http::Request& request, http::Reply& reply) {
  const std::string pool = request.PathParam("poolName");
  const std::string volume = request.PathParam("volumeName");
  if (auto deleted = server.client(request).DeleteVolume(pool, volume); !deleted) {
    return SendShapedError(reply, deleted.error(), "Failed to delete volume: " + deleted.error().message());
  }
  SendEmpty(reply, 204);
}

}  // namespace tovik::server
