#pragma once

// A multipart/form-data body read in pieces: the content of the part named
// "file" goes to a sink as it arrives (never more than one read buffer and
// the part headers in memory); other parts are skipped.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tovik::server {

// Fills up to size bytes of buffer; 0 at the end of the body.
using ChunkReader = std::function<core::Result<std::size_t>(char* buffer, std::size_t size)>;

// Receives the file part: Begin with its file name before any content.
class FileSink {
 public:
  virtual ~FileSink() = default;
  virtual core::Status Begin(const std::string& file_name) = 0;
  virtual core::Status Write(const char* data, std::size_t size) = 0;
};

// The boundary of a "multipart/form-data; boundary=..." type (quoted or not,
// 1-70 characters); nullopt for any other type.
std::optional<std::string> MultipartBoundary(std::string_view content_type);

// Reads the whole body. Malformed framing, a missing "file" part or a read
// failure is an error of kind kInvalidArgument with the reason; a failure of
// the sink is returned as it is. The number of content bytes on success.
core::Result<std::uint64_t> ReadMultipartFile(const std::string& boundary, const ChunkReader& read, FileSink& sink);

}  // namespace tovik::server
