#pragma once

// The libcurl easy handle as an owned value, set up the way every request of
// this package is made: redirects followed (at most ten, HTTP and HTTPS only),
// no time limit, no signals (downloads run on server threads).

#include <curl/curl.h>

#include <array>
#include <memory>
#include <string>

namespace tovik::imagerepository {

struct CurlEasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

class CurlRequest {
 public:
  // A request for the URL; valid() is false when libcurl could not make a handle.
  explicit CurlRequest(const std::string& url);

  bool valid() const { return handle_ != nullptr; }
  CURL* get() const { return handle_.get(); }

  // Runs the transfer; on failure returns libcurl's reason, else "".
  std::string perform();

  long responseCode() const;

 private:
  std::unique_ptr<CURL, CurlEasyCleanup> handle_;
  std::array<char, CURL_ERROR_SIZE> error_buffer_{};
};

// Follows the header blocks of one transfer (interim 1xx replies, followed
// redirects) to tell when the headers of the final response have ended.
class ResponseHeaders {
 public:
  // Feed every header line with the status code libcurl reports now. True
  // exactly once: on the blank line that ends the final response's headers.
  bool onLine(const char* line, std::size_t size, long status);
  bool complete() const { return complete_; }

 private:
  bool saw_location_ = false;
  bool complete_ = false;
};

}  // namespace tovik::imagerepository
