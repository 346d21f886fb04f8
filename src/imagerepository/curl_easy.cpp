/*
 * Sets up one libcurl handle per request and works out from the header lines when the final reply
 * has begun. The constructor applies the common options, callers add their own callbacks through
 * get(), and perform() runs the transfer and turns its result into a text. During the transfer a
 * header callback feeds onLine() with each line and the current responseCode(), so a
 * ResponseHeaders object serves a single transfer.
 */
#include "imagerepository/curl_easy.h"

#include <strings.h>

namespace tovik::imagerepository {
namespace {

constexpr long kMaxRedirects = 10;
constexpr const char* kUserAgent = "tovik";

void initCurlOnce() {
  // A static local is initialised once even when several threads make their first request
  // together, so the global setup is done before the first handle is created.
  static const CURLcode kInitialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)kInitialised;
}

bool isEndOfHeaders(const char* line, std::size_t size) {
  return (size == 2 && line[0] == '\r' && line[1] == '\n') || (size == 1 && line[0] == '\n');
}

bool isLocationHeader(const char* line, std::size_t size) {
  constexpr std::size_t kLength = sizeof("location:") - 1;
  return size >= kLength && strncasecmp(line, "location:", kLength) == 0;
}

// The codes libcurl follows when a Location header came with them.
bool isRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

CurlRequest::CurlRequest(const std::string& url) {
  initCurlOnce();
  handle_.reset(curl_easy_init());
  if (!handle_) return;
  CURL* handle = handle_.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer_.data());
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, kUserAgent);
}

std::string CurlRequest::perform() {
  if (!handle_) return "could not create a libcurl handle";
  // Without this, a text left by an earlier run could be returned when libcurl writes none this
  // time.
  error_buffer_[0] = '\0';
  const CURLcode code = curl_easy_perform(handle_.get());
  if (code == CURLE_OK) return "";
  if (error_buffer_[0] != '\0') return error_buffer_.data();
  return curl_easy_strerror(code);
}

long CurlRequest::responseCode() const {
  long status = 0;
  if (handle_) curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

bool ResponseHeaders::onLine(const char* line, std::size_t size, long status) {
  if (complete_) return false;  // trailers of a chunked body
  if (isLocationHeader(line, size)) saw_location_ = true;
  if (!isEndOfHeaders(line, size)) return false;
  // A 302 with a Location line is interim and the next block is awaited, while a 302 without one,
  // or a 404, is final. A 100 is interim by its number alone.
  const bool interim = status < 200 || (isRedirectStatus(status) && saw_location_);
  saw_location_ = false;
  complete_ = !interim;
  return complete_;
}

}  // namespace tovik::imagerepository
