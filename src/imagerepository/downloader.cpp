/*
 * Runs HTTP GETs through CurlRequest, either streaming an image into a file or collecting a short
 * text in memory. For an image, libcurl calls onHeader for each header line; the blank line that
 * ends a final 200 reply creates the file, and onBody then appends each chunk and reports
 * progress. A callback stops the transfer by returning a value libcurl treats as failure, and
 * where it has a reason of its own it stores that in failure_ first. Once perform() returns,
 * outcome() picks the error to report.
 */
#include "imagerepository/downloader.h"

#include <optional>
#include <utility>

#include "imagerepository/curl_easy.h"
#include "imagerepository/files.h"

namespace tovik::imagerepository {
namespace {

// The state of one image transfer, shared with libcurl's callbacks.
class FileTransfer {
 public:
  FileTransfer(CurlRequest& request, std::string path, const ProgressCallback& progress,
               const std::atomic<bool>* cancelled)
      : request_(request), path_(std::move(path)), progress_(progress), cancelled_(cancelled) {}

  core::Status run();

 private:
  static std::size_t onHeader(char* line, std::size_t size, std::size_t count, void* self);
  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);
  static int onTick(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  bool startFile();
  bool writeChunk(const char* data, std::size_t size);
  core::Status outcome(const std::string& curl_failure);

  CurlRequest& request_;
  std::string path_;
  // Kept as a reference, so the caller's callback has to outlive run().
  const ProgressCallback& progress_;
  const std::atomic<bool>* cancelled_;
  ResponseHeaders headers_;
  UniqueFd file_;
  std::int64_t received_ = 0;
  // Remains -1 when the server announces no length, and progress callbacks receive it in that
  // form.
  std::int64_t total_ = -1;
  std::optional<core::Error> failure_;  // set by a callback that stopped the transfer
};

core::Status FileTransfer::run() {
  CURL* handle = request_.get();
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kChunkSize);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &FileTransfer::onHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &FileTransfer::onBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
  if (cancelled_ != nullptr) {
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &FileTransfer::onTick);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
    // libcurl has its progress callback switched off by default, so without this line onTick would
    // not run and a cancellation would go unnoticed.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  }
  const std::string curl_failure = request_.perform();
  if (auto status = outcome(curl_failure); !status) return status;
  if (auto closed = closeFile(file_, path_); !closed) return closed.error().Wrap("failed to write to file");
  return {};
}

// The order of the tests matters, because a callback that stops the transfer also makes libcurl
// report a failure of its own. A stored failure_ is the real cause and comes first. For a 404,
// onHeader returns 0 and libcurl complains of a write error, yet the status test answers "download
// failed with status: 404". Only a 200 whose body broke off reaches the last test.
core::Status FileTransfer::outcome(const std::string& curl_failure) {
  if (failure_) return *failure_;
  const long status = request_.responseCode();
  if (!headers_.complete()) return core::Error("failed to download image: " + curl_failure);
  if (status != 200) return core::Error("download failed with status: " + std::to_string(status));
  if (!curl_failure.empty()) return core::Error("download error: " + curl_failure);
  return {};
}

std::size_t FileTransfer::onHeader(char* line, std::size_t size, std::size_t count, void* self) {
  auto& transfer = *static_cast<FileTransfer*>(self);
  const std::size_t length = size * count;
  if (!transfer.headers_.onLine(line, length, transfer.request_.responseCode())) return length;
  if (transfer.request_.responseCode() != 200) return 0;  // no body wanted; outcome() names the status
  // A count other than the one passed in tells libcurl to abort, so a file that could not be
  // created ends the transfer before its body.
  return transfer.startFile() ? length : 0;
}

std::size_t FileTransfer::onBody(char* data, std::size_t size, std::size_t count, void* self) {
  auto& transfer = *static_cast<FileTransfer*>(self);
  const std::size_t length = size * count;
  if (!transfer.headers_.complete()) return length;  // body of a followed redirect
  return transfer.writeChunk(data, length) ? length : 0;
}

// Called by libcurl at least once a second, also while no data arrives.
int FileTransfer::onTick(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<FileTransfer*>(self);
  // The pointer needs no null test here, since run() installs this callback only when it is set.
  if (!transfer.cancelled_->load()) return 0;
  transfer.failure_ = core::Error("download error: download cancelled");
  return 1;
}

// Called from onHeader before the first body byte, so a 200 with an empty body still leaves an
// empty file, while a 404 creates none.
bool FileTransfer::startFile() {
  curl_off_t announced = -1;
  curl_easy_getinfo(request_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  total_ = announced;
  auto file = createFile(path_);
  if (!file) {
    failure_ = file.error().Wrap("failed to create file");
    return false;
  }
  file_ = std::move(file.value());
  return true;
}

bool FileTransfer::writeChunk(const char* data, std::size_t size) {
  if (auto written = core::WriteAll(file_.get(), std::string_view(data, size), path_); !written) {
    failure_ = written.error().Wrap("failed to write to file");
    return false;
  }
  // Counted after the write, so progress covers only bytes already handed to the file: chunks of
  // 32768 and 7232 bytes are reported as 32768 and then 40000.
  received_ += static_cast<std::int64_t>(size);
  if (progress_) progress_(received_, total_);
  return true;
}

// The body of a checksum list, kept in memory up to a limit.
struct TextTransfer {
  std::string body;
  std::size_t max_size = 0;
  bool too_long = false;
  bool body_started = false;

  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<TextTransfer*>(self);
    const std::size_t length = size * count;
    transfer.body_started = true;
    // Tested before appending, so body never grows past the limit. With max_size 10 and 8 bytes
    // held, a chunk of 4 is refused whole, while a chunk of 2 fills it exactly and is accepted.
    if (transfer.body.size() + length > transfer.max_size) {
      transfer.too_long = true;
      return 0;
    }
    transfer.body.append(data, length);
    return length;
  }
};

}  // namespace

core::Status fetchToFile(const std::string& url, const std::string& path, const ProgressCallback& progress,
                         const std::atomic<bool>* cancelled) {
  CurlRequest request(url);
  FileTransfer transfer(request, path, progress, cancelled);
  return transfer.run();
}

core::Result<std::string> fetchChecksumList(const std::string& url, std::size_t max_size) {
  CurlRequest request(url);
  TextTransfer transfer;
  transfer.max_size = max_size;
  curl_easy_setopt(request.get(), CURLOPT_WRITEFUNCTION, &TextTransfer::onBody);
  curl_easy_setopt(request.get(), CURLOPT_WRITEDATA, &transfer);
  const std::string curl_failure = request.perform();
  // Has to precede the curl_failure tests: refusing the chunk made libcurl fail too, and its text
  // would hide the real cause.
  if (transfer.too_long) {
    return core::Error("failed to read checksum: list longer than " + std::to_string(max_size) + " bytes");
  }
  if (curl_failure.empty()) return std::move(transfer.body);
  // A failure after the first chunk counts as a broken read, one before it as a failed download.
  if (transfer.body_started) return core::Error("failed to read checksum: " + curl_failure);
  return core::Error("failed to download checksum: " + curl_failure);
}

}  // namespace tovik::imagerepository
