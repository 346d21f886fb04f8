#include "server/images/upload.h"

#include "server/images/upload_staging.h"

namespace tovik::server {

core::Result<core::Image> ReceiveUpload(const std::string& content_type, const ChunkReader& read,
                                        libvirtclient::ClientInterface& client, const UploadOptions& options) {
  const auto boundary = MultipartBoundary(content_type);
  if (!boundary) {
    return core::Error("expected a multipart/form-data body with a boundary", core::ErrorKind::kInvalidArgument);
  }
  UploadStaging staging(options.staging_root.empty() ? kUploadStagingRoot : options.staging_root,
                        options.free_space_reserve == 0 ? kFreeSpaceReserve : options.free_space_reserve);
  if (options.announced_length) {
    if (auto room = staging.CheckRoom(*options.announced_length); !room) return room.error();
  }
  if (auto received = ReadMultipartFile(*boundary, read, staging); !received) return received.error();
  if (auto closed = staging.Finish(); !closed) return closed.error();
  auto image = client.ImportImageByMoving(staging.path());
  if (!image && image.error().kind() != core::ErrorKind::kInvalidArgument) {
    return image.error().Wrap("Failed to import uploaded image");
  }
  return image;
}

Refusal UploadRefusal(const core::Error& error) {
  if (error.kind() == core::ErrorKind::kConflict && error.message() == kNotEnoughSpace) return Refusal::kNoSpace;
  return RefusalFor(error);
}

int UploadFailureStatus(const core::Error& error) { return StatusFor(UploadRefusal(error)); }

}  // namespace tovik::server
