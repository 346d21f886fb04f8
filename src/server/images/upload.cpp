#include "server/images/upload.h"

namespace tovik::server {

namespace {

std::string stagingRoot(const UploadOptions& options) {
  return options.staging_root.empty() ? kUploadStagingRoot : options.staging_root;
}

std::uint64_t freeSpaceReserve(const UploadOptions& options) {
  return options.free_space_reserve == 0 ? kFreeSpaceReserve : options.free_space_reserve;
}

core::Result<core::Image> importStaged(UploadStaging& staging, libvirtclient::ClientInterface& client) {
  if (auto closed = staging.Finish(); !closed) return closed.error();
  auto image = client.ImportImageByMoving(staging.path());
  if (!image && image.error().kind() != core::ErrorKind::kInvalidArgument) {
    return image.error().Wrap("Failed to import uploaded image");
  }
  return image;
}

}  // namespace

UploadReceipt::UploadReceipt(const std::string& boundary, const UploadOptions& options)
    : announced_length_(options.announced_length),
      staging_(stagingRoot(options), freeSpaceReserve(options)),
      parser_(boundary, staging_) {}

core::Status UploadReceipt::Start() {
  if (!announced_length_) return {};
  return staging_.CheckRoom(*announced_length_);
}

bool UploadReceipt::Take(std::string_view bytes) {
  if (failure_) return false;
  if (auto fed = parser_.Feed(bytes); !fed) failure_ = fed.error();
  return !failure_ && !parser_.done();
}

void UploadReceipt::Fail(core::Error error) {
  if (!failure_) failure_ = std::move(error);
}

core::Result<core::Image> UploadReceipt::Finish(libvirtclient::ClientInterface& client) {
  if (failure_) return *failure_;
  if (auto received = parser_.Finish(); !received) return received.error();
  return importStaged(staging_, client);
}

core::Result<core::Image> ReceiveUpload(const std::string& content_type, const ChunkReader& read,
                                        libvirtclient::ClientInterface& client, const UploadOptions& options) {
  const auto boundary = MultipartBoundary(content_type);
  if (!boundary) {
    return core::Error("expected a multipart/form-data body with a boundary", core::ErrorKind::kInvalidArgument);
  }
  UploadStaging staging(stagingRoot(options), freeSpaceReserve(options));
  if (options.announced_length) {
    if (auto room = staging.CheckRoom(*options.announced_length); !room) return room.error();
  }
  if (auto received = ReadMultipartFile(*boundary, read, staging); !received) return received.error();
  return importStaged(staging, client);
}

Refusal UploadRefusal(const core::Error& error) {
  if (error.kind() == core::ErrorKind::kConflict && error.message() == kNotEnoughSpace) return Refusal::kNoSpace;
  return RefusalFor(error);
}

int UploadFailureStatus(const core::Error& error) { return StatusFor(UploadRefusal(error)); }

}  // namespace tovik::server
