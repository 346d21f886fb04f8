#include <ctime>
#include <string>
#include <tuple>

#include "core/records_json.h"
#include "imagerepository/url_download.h"
#include "server/handlers.h"
#include "server/images/download_target.h"
#include "server/reply.h"
#include "server/request_records.h"
#include "server/server.h"

namespace tovik::server {

namespace {

using Stage = imagerepository::URLDownloadFailure::Stage;

std::string failureText(const imagerepository::URLDownloadFailure& failure) {
  switch (failure.stage) {
    case Stage::kTransfer: return "Failed to download file: " + failure.reason;
    case Stage::kStatus: return "Failed to download file: HTTP " + std::to_string(failure.status);
    // Leaves the switch for the return below, which also gives the function a result after the
    // last case.
    case Stage::kSave: break;
  }
  return "Failed to save downloaded file: " + failure.reason;
}

}  // namespace

// Downloads into a temporary file (removed on every way out) and imports it.
void handleDownloadImage(Server& server, http::Request& request, http::Reply& reply) {
  auto body = DecodeBody<DownloadRequest>(request);
  if (!body) return SendShapedError(reply, "Invalid JSON in request body", Refusal::kInvalid);
  if (body->URL.empty()) return SendShapedError(reply, "URL is required", Refusal::kInvalid);
  std::string refusal;
  auto address = ParseDownloadAddress(body->URL, refusal);
  if (!address) return SendShapedError(reply, refusal, Refusal::kInvalid);
  auto file = TemporaryDownloadFile::Create(DownloadFileName(body->Name, address->path, std::time(nullptr)));
  if (!file)
    return SendShapedError(reply, "Failed to create temporary file: " + file.error().message(), Refusal::kInternal);
  if (auto failure = imagerepository::DownloadURLToFile(address->url, file->fd(), file->path())) {
    return SendShapedError(reply, failureText(*failure), Refusal::kInternal);
  }
  if (auto closed = file->Close(); !closed) {
    return SendShapedError(reply, "Failed to save downloaded file: " + closed.error().message(), Refusal::kInternal);
  }
  auto image = server.client(request).ImportImageByMoving(file->path());
  if (!image)
    return SendShapedError(reply, image.error(), "Failed to import downloaded image: " + image.error().message());
  SendRecordJSON(reply, *image);
}

}  // namespace tovik::server
