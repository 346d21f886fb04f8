#include <charconv>
#include <optional>

#include "core/records_json.h"
#include "server/handlers.h"
#include "server/images/upload.h"
#include "server/reply.h"
#include "server/server.h"

namespace tovik::server {

namespace {

std::optional<std::uint64_t> announcedLength(const std::string& header) {
  std::uint64_t length = 0;
  const auto [end, failure] = std::from_chars(header.data(), header.data() + header.size(), length);
  if (header.empty() || failure != std::errc() || end != header.data() + header.size()) return std::nullopt;
  return length;
}

}  // namespace

// POST /api/images/upload: multipart/form-data with the field "file".
void handleUploadImage(Server& server, http::Request& request, http::Reply& reply) {
  // A streaming route: the body is read in pieces as it arrives.
  const ChunkReader read = [&request](char* buffer, std::size_t size) { return request.ReadBodySome(buffer, size); };
  UploadOptions options;
  options.announced_length = announcedLength(request.Header("Content-Length"));
  auto image = ReceiveUpload(request.Header("Content-Type"), read, server.client(request), options);
  if (!image && UploadRefusal(image.error()) == Refusal::kNoSpace) {
    return SendShapedError(reply, image.error().message(), Refusal::kNoSpace);
  }
  if (!image) return SendShapedError(reply, image.error());
  SendRecordJSON(reply, *image);
}

}  // namespace tovik::server
