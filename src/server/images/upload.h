#pragma once

// An upload of the image library: the multipart body streamed into the
// staging folder, then imported; the staged file is removed on every way out.

#include <cstdint>
#include <optional>
#include <string>

#include "core/records.h"
#include "libvirtclient/client_interface.h"
#include "server/error_status.h"
#include "server/images/multipart_reader.h"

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

// The refusal for an error of ReceiveUpload: kNoSpace for "not enough free
// space", else by the error's kind.
Refusal UploadRefusal(const core::Error& error);
int UploadFailureStatus(const core::Error& error);

}  // namespace tovik::server
