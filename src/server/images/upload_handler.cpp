#include <charconv>
#include <memory>
#include <optional>

#include "core/records_json.h"
#include "server/handlers.h"
#include "server/images/upload.h"
#include "server/reply.h"
#include "server/server.h"

namespace tovik::server {

namespace {

constexpr std::size_t kPieceSize = std::size_t{256} * 1024;

std::optional<std::uint64_t> announcedLength(const std::string& header) {
  std::uint64_t length = 0;
  const auto [end, failure] = std::from_chars(header.data(), header.data() + header.size(), length);
  // from_chars stops at the first non-digit, so "12x" parses as 12 with end short of the text; the
  // last test rejects it. Without a length only the early room check is skipped, as the staging
  // still limits its writes.
  if (header.empty() || failure != std::errc() || end != header.data() + header.size()) return std::nullopt;
  return length;
}

Outcome uploadReply(const core::Result<core::Image>& image) {
  if (!image && UploadRefusal(image.error()) == Refusal::kNoSpace) {
    return ShapedError(image.error().message(), Refusal::kNoSpace);
  }
  if (!image) return ShapedError(image.error());
  return RecordReply(*image);
}

// A request without a connection (made in memory): its body read here.
void readWhole(http::Request& request, UploadReceipt& receipt) {
  std::string piece(kPieceSize, '\0');
  while (true) {
    auto got = request.ReadBodySome(piece.data(), piece.size());
    if (!got) return receipt.Fail(core::Error(got.error().message(), core::ErrorKind::kInvalidArgument));
    if (*got == 0 || !receipt.Take(std::string_view(piece.data(), *got))) return;
  }
}

}  // namespace

// POST /api/images/upload: multipart/form-data with the field "file". The
// body goes to the staging file as it arrives, read by the connection
// without a worker waiting for the client; once it is in, this handler runs
// again to import it and answer.
Outcome handleUploadImage(Server& server, http::Request& request) {
  if (auto* receipt = dynamic_cast<UploadReceipt*>(request.received_body())) {
    return uploadReply(receipt->Finish(server.client(request)));
  }
  const auto boundary = MultipartBoundary(request.Header("Content-Type"));
  if (!boundary) {
    return uploadReply(
        core::Error("expected a multipart/form-data body with a boundary", core::ErrorKind::kInvalidArgument));
  }
  UploadOptions options;
  options.announced_length = announcedLength(request.Header("Content-Length"));
  auto receipt = std::make_shared<UploadReceipt>(*boundary, options);
  if (auto room = receipt->Start(); !room) return uploadReply(room.error());
  if (request.ReceiveBody(receipt)) return TakenOver();
  readWhole(request, *receipt);
  return uploadReply(receipt->Finish(server.client(request)));
}

}  // namespace tovik::server
