#include "server/images/download_target.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <random>

#include "core/system_error_text.h"
#include "core/write_lock.h"

namespace tovik::server {

namespace {

struct CurlURLCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Copies the text and frees curl's buffer, so the caller must not use the pointer again. Null
// becomes an empty string.
std::string takeCurlString(char* text) {
  std::string copy = text == nullptr ? "" : text;
  curl_free(text);
  return copy;
}

bool hasControlCharacter(std::string_view text) {
  for (char c : text) {
    // The limit 0x20 takes in the space, and a zero byte counts too, so c_str() later hands curl
    // the whole text. The cast keeps bytes from 0x80 up from comparing as negative.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return true;
  }
  return false;
}

// The scheme before the first ':' when the text begins with one
// (letter, then letters, digits, '+', '-', '.').
std::optional<std::string> schemeOf(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) {
    return std::nullopt;
  }
  for (char c : url.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::string(url.substr(0, colon));
}

std::string randomNumber() {
  // One generator per thread needs no locking.
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::to_string(generator() % 10000000000ULL);
}

}  // namespace

std::optional<DownloadAddress> ParseDownloadAddress(const std::string& url, std::string& message) {
  // Set up front for the early returns. It stays set on success as well, so callers must test the
  // returned optional, not the message.
  message = "Invalid URL format";
  if (hasControlCharacter(url)) return std::nullopt;
  const std::optional<std::string> scheme = schemeOf(url);
  if (!scheme || (strcasecmp(scheme->c_str(), "http") != 0 && strcasecmp(scheme->c_str(), "https") != 0)) {
    message = "Only HTTP and HTTPS URLs are allowed";
    return std::nullopt;
  }
  std::unique_ptr<CURLU, CurlURLCleanup> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* path = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_PATH, &path, 0) != CURLUE_OK) return std::nullopt;
  // The URL is passed on as it was given; only the path comes from curl's parse.
  return DownloadAddress{url, takeCurlString(path)};
}

std::string DownloadFileName(const std::string& name, const std::string& url_path, std::time_t now) {
  if (!name.empty()) return name;
  // "/images/disk.img" gives "disk.img", while "/images/" gives an empty last element and falls
  // through to the time stamp.
  const std::size_t slash = url_path.rfind('/');
  std::string last = slash == std::string::npos ? url_path : url_path.substr(slash + 1);
  if (!last.empty()) return last;
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return std::string("downloaded-image-") + stamp;
}

namespace {

// Creation and the sweep must share this prefix, or leftovers would not be found.
constexpr const char* kDownloadFilePrefix = "tovik-download-";

std::string temporaryFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

}  // namespace

core::Result<TemporaryDownloadFile> TemporaryDownloadFile::Create(const std::string& name) {
  if (name.find('/') != std::string::npos) return core::Error("pattern contains path separator");
  const std::string folder = temporaryFolder();
  for (int attempt = 0;; ++attempt) {
    std::string path = folder;
    path += '/';
    path += kDownloadFilePrefix;
    path += randomNumber();
    path += '-';
    path += name;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      TemporaryDownloadFile file(fd, path);
      // A second descriptor of the same open file keeps the lock after Close().
      file.lock_fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (file.lock_fd_ < 0) return core::PathError("open", file.path_, errno);
      auto locked = core::LockForWriting(file.lock_fd_, file.path_);
      if (locked && core::NamesOpenFile(file.path_, file.lock_fd_)) return file;
      if (!locked && locked.error().kind() != core::ErrorKind::kConflict) return locked.error();
      // Another start's removal of leftovers took the file between its
      // creation and its lock: the name is that removal's, a new one is tried.
      file.path_.clear();
      if (attempt == 100) return core::Error("open " + path + ": removed while opening", core::ErrorKind::kConflict);
      continue;
    }
    if (errno != EEXIST || attempt == 100) return core::PathError("open", path, errno);
  }
}

std::vector<std::string> RemoveAbandonedDownloadFiles() {
  return core::RemoveAbandonedTemporaries(temporaryFolder(), kDownloadFilePrefix);
}

TemporaryDownloadFile::TemporaryDownloadFile(TemporaryDownloadFile&& other) noexcept
    : fd_(other.fd_), lock_fd_(other.lock_fd_), path_(std::move(other.path_)) {
  // The emptied source has nothing to close or unlink when its destructor runs, so the file
  // survives the move.
  other.fd_ = -1;
  other.lock_fd_ = -1;
  other.path_.clear();
}

core::Status TemporaryDownloadFile::Close() {
  if (fd_ < 0) return {};
  const int fd = fd_;
  // Cleared before the close, so a second call, such as the destructor's, does nothing and cannot
  // close a reused descriptor number.
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return core::PathError("close", path_, errno);
  return {};
}

TemporaryDownloadFile::~TemporaryDownloadFile() {
  (void)Close();
  // The name goes before the lock does, so a sweep cannot meet this file unlocked.
  if (!path_.empty()) ::unlink(path_.c_str());
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace tovik::server
