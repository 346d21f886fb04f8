#pragma once

// A GET of any HTTP or HTTPS address streamed into an open file, for the
// image library's download-and-import path. Redirects are followed (at most
// ten) and only to HTTP or HTTPS addresses.

#include <optional>
#include <string>

namespace tovik::imagerepository {

struct URLDownloadFailure {
  enum class Stage {
    kTransfer,  // no reply arrived (connection, TLS, redirect to another scheme)
    kStatus,    // the final reply's status was not 200
    kSave,      // the body broke off or could not be written
  };
  Stage stage = Stage::kTransfer;
  std::string reason;  // libcurl's or the system's text; empty for kStatus
  long status = 0;     // the final reply's status for kStatus
};

// Streams the body of a 200 reply into the file descriptor (never more than
// one buffer in memory); nullopt on success.
std::optional<URLDownloadFailure> DownloadURLToFile(const std::string& url, int fd, const std::string& path);

}  // namespace tovik::imagerepository
