#pragma once

// The pieces of POST /api/images/download that are not the transfer: the
// address check, the file name and the temporary file.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tovik::server {

struct DownloadAddress {
  std::string url;
  std::string path;  // the URL's path ("" when it has none)
};

// nullopt with `message` set to "Invalid URL format" or "Only HTTP and HTTPS
// URLs are allowed" (any letter case of the scheme is fine).
std::optional<DownloadAddress> ParseDownloadAddress(const std::string& url, std::string& message);

// The name when given, else the last "/"-separated element of the path, else
// "downloaded-image-YYYYMMDD-HHMMSS" of the local time `now`.
std::string DownloadFileName(const std::string& name, const std::string& url_path, std::time_t now);

// A file in the system's temporary folder (TMPDIR, else /tmp) named
// "tovik-download-<random>-<name>", mode 0600, removed when this ends, and
// locked while it lives (see RemoveAbandonedDownloadFiles).
class TemporaryDownloadFile {
 public:
  // Errors carry the system's text; a name holding '/' is refused.
  static core::Result<TemporaryDownloadFile> Create(const std::string& name);

  TemporaryDownloadFile(TemporaryDownloadFile&& other) noexcept;
  TemporaryDownloadFile& operator=(TemporaryDownloadFile&&) = delete;
  TemporaryDownloadFile(const TemporaryDownloadFile&) = delete;
  ~TemporaryDownloadFile();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Closes the descriptor, reporting a delayed write error.
  core::Status Close();

 private:
  TemporaryDownloadFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_ = -1;
  int lock_fd_ = -1;  // the same open file, locked until this ends
  std::string path_;
};

// Removes the temporary download files of servers killed during a download
// (those no live process holds locked); returns their names.
std::vector<std::string> RemoveAbandonedDownloadFiles();

}  // namespace tovik::server
