/*
 * Wraps single file-system calls so that a failure comes back as an error naming the operation and
 * the path. The wrappers keep no state; the reason is taken from errno, so each builds its error
 * right after the failing call.
 */
#include "imagerepository/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/system_error_text.h"

namespace tovik::imagerepository {

core::Error systemError(const std::string& operation, const std::string& path) {
  return core::PathError(operation, path, errno);
}

core::Status makeDirectories(const std::string& path, unsigned mode) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) == 0) {
    if (path.empty() || S_ISDIR(info.st_mode)) return {};
    // stat succeeded and left no error code, so the reason for systemError is set by hand.
    errno = ENOTDIR;
    return systemError("mkdir", path);
  }
  // Trailing slashes are skipped first: for "/a/b/" the last other character is at 3 and the slash
  // before it at 2, which gives the parent "/a". For "/a" the slash is at 0 and the recursion
  // ends.
  const std::size_t slash = path.find_last_of('/', path.find_last_not_of('/'));
  if (slash != std::string::npos && slash > 0) {
    if (auto parent = makeDirectories(path.substr(0, slash), mode); !parent) return parent;
  }
  // EEXIST is accepted because another process may create the folder between the stat above and
  // this call.
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return systemError("mkdir", path);
  return {};
}

bool fileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

core::Result<UniqueFd> createFile(const std::string& path) {
  // O_TRUNC empties an existing file in place instead of replacing it, so a descriptor already
  // open on the path still refers to the same file.
  UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file.valid()) return systemError("open", path);
  return file;
}

core::Status closeFile(UniqueFd& file, const std::string& path) {
  if (!file.close()) return systemError("close", path);
  return {};
}

core::Status renameFile(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return systemError("rename", from);
  return {};
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace tovik::imagerepository
