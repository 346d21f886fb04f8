#pragma once

// An owned file descriptor, and whole-buffer reads and writes on one.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace tovik::core {

// Owns one open file descriptor and closes it when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Closes now; false when close reported an error (errno tells which).
  bool close();
  // Closes the descriptor held (its error ignored) and takes `fd` instead.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Writes all of `data`, retrying interrupted and short writes. Error:
// "write <path>: <reason>" (`path` only names the file in the message).
Status WriteAll(int fd, std::string_view data, std::string_view path);

// Reads from the current offset to the end of the file. Error:
// "read <path>: <reason>".
Result<std::string> ReadAll(int fd, std::string_view path);

// The whole content of the file at `path`. Errors: "open <path>: <reason>",
// "read <path>: <reason>".
Result<std::string> ReadFile(const std::string& path);

}  // namespace tovik::core
