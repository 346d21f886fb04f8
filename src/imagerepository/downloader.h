#pragma once

// HTTP GET transfers of the catalogue: an image streamed to a file and a
// checksum list read into memory.

#include <atomic>
#include <cstddef>
#include <string>

#include "core/result.h"
#include "imagerepository/image_repository.h"

namespace tovik::imagerepository {

// Largest body a single read hands over (and the transfer buffer's size):
// 256 KiB, so a fast transfer takes few reads and writes (32 KiB was 0.68-0.84
// of curl's rate on loopback, 256 KiB 0.84-1.10).
inline constexpr long kChunkSize = 262144;

// GETs the URL into a new file at path (created, truncated, mode 0666 before the
// umask; created only once a 200 reply arrived). Errors: "failed to download
// image: <cause>", "download failed with status: <status>", "failed to create file: <cause>",
// "failed to write to file: <cause>", "download error: <cause>" (also "download
// error: download cancelled" once `cancelled` is true). The caller removes the
// file on failure.
core::Status fetchToFile(const std::string& url, const std::string& path, const ProgressCallback& progress,
                         const std::atomic<bool>* cancelled = nullptr);

// GETs the URL and returns the body whatever the status. Errors: "failed to
// download checksum: <cause>", "failed to read checksum: <cause>" (also for a body longer
// than max_size).
core::Result<std::string> fetchChecksumList(const std::string& url, std::size_t max_size);

}  // namespace tovik::imagerepository
