/*
 * Two rule lists check text before it is used as a path or file name; the first broken rule
 * supplies the message, so their order decides what the user reads.
 */
#include "server/images/import_path.h"

#include <algorithm>

namespace tovik::server {

namespace {

constexpr std::size_t kMaxPathLength = 4096;
constexpr std::size_t kMaxFileName = 255;

// The cast lets bytes from 0x80 up, as in UTF-8 names, pass.
bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

}  // namespace

std::optional<std::string> CheckImportPath(std::string_view path) {
  if (path.empty()) return "file path is required";
  if (path.size() > kMaxPathLength) return "file path is too long";
  // Matches anywhere, so "/a/b..c" is refused too.
  if (path.find("..") != std::string_view::npos) return "file path cannot contain '..'";
  if (!path.starts_with("/") && !path.starts_with("./")) return "file path must be absolute or start with './'";
  return std::nullopt;
}

std::optional<std::string> CheckUploadFileName(std::string_view name) {
  if (name.empty()) return "file name is required";
  if (name.size() > kMaxFileName) return "file name is too long";
  // "." needs its own test, while ".hidden" passes.
  if (name == "." || name.find("..") != std::string_view::npos || name.find('/') != std::string_view::npos ||
      std::any_of(name.begin(), name.end(), isControl)) {
    return "invalid file name: " + std::string(name);
  }
  return std::nullopt;
}

}  // namespace tovik::server
