#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "server/handlers.h"
#include "server/reply.h"

namespace tovik::server {

namespace {

// A public key is a line of a few kilobytes; anything far larger is not one,
// and is not read into memory.
constexpr off_t kMaxKeySize = off_t{64} * 1024;

enum class KeyFile { kMissing, kUnreadable, kRead };

// Reads the whole file if it is a regular file of a sensible size.
KeyFile readKeyFile(const std::string& path, std::string& contents) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? KeyFile::kMissing : KeyFile::kUnreadable;
  struct stat status {};
  KeyFile outcome = KeyFile::kRead;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > kMaxKeySize) {
    outcome = KeyFile::kUnreadable;
  }
  char buffer[4096];
  while (outcome == KeyFile::kRead) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 || contents.size() + static_cast<std::size_t>(count) > kMaxKeySize) {
      outcome = KeyFile::kUnreadable;
    } else {
      contents.append(buffer, static_cast<std::size_t>(count));
    }
  }
  ::close(fd);
  return outcome;
}

}  // namespace

// The server user's ~/.ssh/id_rsa.pub as it is; an empty body when there is none.
Outcome handleDetectSSHKey(Server&, http::Request&) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    return ShapedError(core::Error("HOME is not set"), "Failed to get user home directory");
  }
  std::string contents;
  const std::string path = std::string(home) + "/.ssh/id_rsa.pub";
  if (readKeyFile(path, contents) == KeyFile::kUnreadable) {
    return ShapedError(core::Error("cannot read " + path), "Failed to read SSH key");
  }
  return TextReply(std::move(contents), "text/plain");
}

}  // namespace tovik::server
