#pragma once

// A multipart/form-data body taken in pieces: the content of the part named
// "file" goes to a sink as it arrives (never more than the piece at hand, a
// delimiter's length and the part headers in memory); other parts are
// skipped.

#include <algorithm>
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

// The body pushed in as it comes. Feed takes every piece; once done() (the
// closing delimiter was seen) later bytes are the epilogue and not needed.
// Malformed framing is an error of kind kInvalidArgument with the reason; a
// failure of the sink is returned as it is; after an error the parser takes
// nothing more.
class MultipartParser {
 public:
  MultipartParser(const std::string& boundary, FileSink& sink);
  core::Status Feed(std::string_view bytes);
  bool done() const { return state_ == State::kDone; }
  // The end of the body: the number of content bytes of the file part, or
  // why the body is incomplete.
  core::Result<std::uint64_t> Finish() const;

 private:
  enum class State { kScan, kAfterDelimiter, kHeaders, kDone, kFailed };

  core::Status scan(std::string_view& bytes);
  core::Status emit(std::string_view bytes);
  core::Status afterDelimiter(std::string_view& bytes);
  core::Status headers(std::string_view& bytes);
  void delimiterFound();

  FileSink& sink_;
  std::string delimiter_;
  std::boyer_moore_horspool_searcher<std::string::const_iterator> searcher_;
  State state_ = State::kScan;
  // kScan: the tail that may begin a delimiter; otherwise the bytes gathered.
  std::string held_;
  bool in_file_ = false;  // the bytes scanned are the file's
  std::uint64_t count_ = 0;
  std::optional<std::uint64_t> written_;
};

// Reads the whole body. Malformed framing, a missing "file" part or a read
// failure is an error of kind kInvalidArgument with the reason; a failure of
// the sink is returned as it is. The number of content bytes on success.
core::Result<std::uint64_t> ReadMultipartFile(const std::string& boundary, const ChunkReader& read, FileSink& sink);

}  // namespace tovik::server
