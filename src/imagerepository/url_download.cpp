/*
 * Streams a URL into a descriptor the caller has already opened and sorts failures by stage. The
 * header callback waits for the final reply and stops the transfer unless its status is 200; the
 * body callback writes each chunk as it arrives. The descriptor is neither closed nor truncated
 * here, so after a failure it may hold part of the body.
 */
#include "imagerepository/url_download.h"

#include "core/unique_fd.h"
#include "imagerepository/curl_easy.h"
#include "imagerepository/downloader.h"

namespace tovik::imagerepository {

namespace {

class FdTransfer {
 public:
  FdTransfer(CurlRequest& request, int fd, const std::string& path) : request_(request), fd_(fd), path_(path) {}

  // Tests the causes from the most specific to the most general, since a callback that stops the
  // transfer makes libcurl fail as well. A full disk is reported with the system's text from
  // write_failure_, and a 404 as kStatus with 404. If 1000 bytes were announced and the connection
  // ends after 600, only the last test applies and the result is kSave. A handle that could not be
  // created ends as kTransfer.
  std::optional<URLDownloadFailure> run() {
    curl_easy_setopt(request_.get(), CURLOPT_BUFFERSIZE, kChunkSize);
    curl_easy_setopt(request_.get(), CURLOPT_HEADERFUNCTION, &FdTransfer::onHeader);
    curl_easy_setopt(request_.get(), CURLOPT_HEADERDATA, this);
    curl_easy_setopt(request_.get(), CURLOPT_WRITEFUNCTION, &FdTransfer::onBody);
    curl_easy_setopt(request_.get(), CURLOPT_WRITEDATA, this);
    const std::string curl_failure = request_.perform();
    if (write_failure_) return URLDownloadFailure{URLDownloadFailure::Stage::kSave, *write_failure_, 0};
    if (!headers_.complete()) return URLDownloadFailure{URLDownloadFailure::Stage::kTransfer, curl_failure, 0};
    const long status = request_.responseCode();
    if (status != 200) return URLDownloadFailure{URLDownloadFailure::Stage::kStatus, "", status};
    if (!curl_failure.empty()) return URLDownloadFailure{URLDownloadFailure::Stage::kSave, curl_failure, 0};
    return std::nullopt;
  }

 private:
  static std::size_t onHeader(char* line, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<FdTransfer*>(self);
    const std::size_t length = size * count;
    if (!transfer.headers_.onLine(line, length, transfer.request_.responseCode())) return length;
    return transfer.request_.responseCode() == 200 ? length : 0;  // no body wanted for another status
  }

  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<FdTransfer*>(self);
    const std::size_t length = size * count;
    if (!transfer.headers_.complete()) return length;  // body of a followed redirect
    if (auto written = core::WriteAll(transfer.fd_, std::string_view(data, length), transfer.path_); !written) {
      // Stored before returning 0, because libcurl would report only that a write failed.
      transfer.write_failure_ = written.error().message();
      return 0;
    }
    return length;
  }

  CurlRequest& request_;
  int fd_;
  // A reference, so the caller's string has to outlive the transfer object; DownloadURLToFile uses
  // the object within a single expression.
  const std::string& path_;
  ResponseHeaders headers_;
  std::optional<std::string> write_failure_;
};

}  // namespace

std::optional<URLDownloadFailure> DownloadURLToFile(const std::string& url, int fd, const std::string& path) {
  CurlRequest request(url);
  return FdTransfer(request, fd, path).run();
}

}  // namespace tovik::imagerepository
