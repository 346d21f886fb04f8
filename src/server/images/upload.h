#pragma once

// An upload of the image library: the multipart body streamed into the
// staging folder, then imported; the staged file is removed on every way out.

#include <cstdint>
#include <optional>
#include <string>

#include "core/records.h"
#include "libvirtclient/client_interface.h"
#include "server/error_status.h"
#include "server/http/request.h"
#include "server/images/multipart_reader.h"
#include "server/images/upload_staging.h"

namespace tovik::server {

struct UploadOptions {
  std::string staging_root;              // "" for kUploadStagingRoot
  std::uint64_t free_space_reserve = 0;  // 0 for kFreeSpaceReserve
  // The body's Content-Length when it announced one: too large a body is
  // refused before it is read.
  std::optional<std::uint64_t> announced_length;
};

// Errors: kInvalidArgument for a body that is not multipart/form-data with a
// "file" part, or a file name the library refuses; kConflict with "not enough
// free space"; otherwise the staging's failure or "Failed to import uploaded
// image: %s".
core::Result<core::Image> ReceiveUpload(const std::string& content_type, const ChunkReader& read,
                                        libvirtclient::ClientInterface& client, const UploadOptions& options = {});

// The push form of ReceiveUpload, for a body that arrives in pieces: Start
// refuses what can be refused before any of it is read, Take feeds it (on
// any thread, one piece at a time), Finish imports the file.
class UploadReceipt : public http::BodyReceiver {
 public:
  UploadReceipt(const std::string& boundary, const UploadOptions& options);
  core::Status Start();
  // False once no more is needed: the closing delimiter came, or the upload
  // failed (Finish then reports why).
  bool Take(std::string_view bytes) override;
  // A body that could not be read.
  void Fail(core::Error error);
  // Errors as ReceiveUpload's.
  core::Result<core::Image> Finish(libvirtclient::ClientInterface& client);

 private:
  std::optional<std::uint64_t> announced_length_;
  UploadStaging staging_;
  MultipartParser parser_;
  std::optional<core::Error> failure_;
};

// The refusal for an error of ReceiveUpload: kNoSpace for "not enough free
// space", else by the error's kind.
Refusal UploadRefusal(const core::Error& error);
int UploadFailureStatus(const core::Error& error);

}  // namespace tovik::server
