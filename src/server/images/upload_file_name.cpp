/*
 * Checks an uploaded file's name before it is used as a path component; a returned string is the
 * reason for refusal.
 */
#include "server/images/upload_file_name.h"

#include <algorithm>

namespace tovik::server {

namespace {

constexpr std::size_t kMaxFileName = 255;

// Without the cast, bytes from 0x80 up would count as control characters where char is signed.
bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

}  // namespace

std::optional<std::string> CheckUploadFileName(std::string_view name) {
  if (name.empty()) return "file name is required";
  if (name.size() > kMaxFileName) return "file name is too long";
  if (name == "." || name.find("..") != std::string_view::npos || name.find('/') != std::string_view::npos ||
      std::any_of(name.begin(), name.end(), isControl)) {
    return "invalid file name: " + std::string(name);
  }
  return std::nullopt;
}

}  // namespace tovik::server
