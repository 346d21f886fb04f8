/*
 * Implements descriptor ownership and complete reads and writes over the raw system calls. Loops
 * repeat calls interrupted by a signal and turn other failures into a PathError. ReadFile combines
 * both parts: UniqueFd closes the file on every return path.
 */
#include "core/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/system_error_text.h"

namespace tovik::core {

bool UniqueFd::close() {
  // Cleared before closing, so the destructor won't close the number again even if close fails.
  // Holding nothing counts as success.
  const int fd = std::exchange(fd_, -1);
  return fd < 0 || ::close(fd) == 0;
}

// `fd` must not be the descriptor already held, since that one is closed first.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Status WriteAll(int fd, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    // A write of nothing for a non-empty buffer would repeat forever.
    if (written <= 0) return PathError("write", path, written == 0 ? EIO : errno);
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Result<std::string> ReadAll(int fd, std::string_view path) {
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return PathError("read", path, errno);
    if (count == 0) return content;
    content.append(buffer, static_cast<std::size_t>(count));
  }
}

Result<std::string> ReadFile(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return PathError("open", path, errno);
  return ReadAll(file.get(), path);
}

}  // namespace tovik::core
