/*
 * Tells live writers from leftovers by taking flock on an open descriptor, then comparing device
 * and inode numbers to be sure the path still names the file that was locked.
 * CreateLockedTemporary and OpenLocked hand back a descriptor that already holds the lock, and
 * closing its last copy gives the lock up. RemoveAbandonedTemporaries tries the same lock on
 * matching entries and deletes those where it succeeds, so a writer must keep its descriptor open
 * until its work is finished or renamed.
 */
#include "core/write_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "core/system_error_text.h"

namespace tovik::core {

namespace {

// Attempts run from 0 to 8, so OpenLocked opens the file at most nine times before it reports a
// conflict.
constexpr int kOpenRetries = 8;

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Locks the entry and removes it when nobody else holds it. The lock is kept
// until the removal is done, so a writer that opened it just before sees its
// later lock refused or its file gone, never half removed.
bool removeIfAbandoned(const std::string& path) {
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) return false;
  if (!S_ISREG(entry.st_mode) && !S_ISDIR(entry.st_mode)) return false;
  // O_NONBLOCK keeps the open from hanging if a FIFO took the name after lstat, and O_NOFOLLOW
  // refuses a symbolic link put there.
  UniqueFd handle(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!handle.valid()) return false;
  struct stat opened {};
  if (::fstat(handle.get(), &opened) != 0 || !sameFile(entry, opened)) return false;
  if (::flock(handle.get(), LOCK_EX | LOCK_NB) != 0) return false;
  std::error_code failure;
  if (S_ISDIR(entry.st_mode)) return std::filesystem::remove_all(path, failure) > 0 && !failure;
  return ::unlink(path.c_str()) == 0;
}

}  // namespace

Status LockForWriting(int fd, const std::string& path) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const ErrorKind kind = errno == EWOULDBLOCK ? ErrorKind::kConflict : ErrorKind::kInternal;
    return PathError("lock", path, errno).WithKind(kind);
  }
  return {};
}

Result<UniqueFd> CreateLockedTemporary(std::string& path_template, unsigned mode) {
  // mkostemp may change the template even when it fails, so the copy restores the caller's string
  // and gives the error its original pattern.
  const std::string pattern = path_template;
  UniqueFd file(::mkostemp(path_template.data(), O_CLOEXEC));
  if (!file.valid()) {
    const int failure = errno;
    path_template = pattern;
    return PathError("open", pattern, failure);
  }
  if (::fchmod(file.get(), static_cast<mode_t>(mode)) != 0 || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    const int failure = errno;
    ::unlink(path_template.c_str());
    return PathError("open", path_template, failure);
  }
  return file;
}

Result<UniqueFd> OpenLocked(const std::string& path, unsigned mode) {
  for (int attempt = 0;; ++attempt) {
    UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (!file.valid()) return PathError("open", path, errno);
    if (Status locked = LockForWriting(file.get(), path); !locked) return locked.error();
    struct stat opened {};
    struct stat named {};
    if (::fstat(file.get(), &opened) != 0) return PathError("stat", path, errno);
    // The lock belongs to the inode, not the name. If another process unlinked or replaced the
    // file between open and flock, this lock would guard a file no newcomer can reach, so the loop
    // opens the name again.
    const bool still_named = ::stat(path.c_str(), &named) == 0 && sameFile(opened, named);
    if (still_named || attempt == kOpenRetries) {
      if (!still_named) return Error("open " + path + ": removed while opening", ErrorKind::kConflict);
      return file;
    }
  }
}

std::vector<std::string> RemoveAbandonedTemporaries(const std::string& directory, std::string_view prefix,
                                                    std::string_view suffix) {
  std::vector<std::string> removed;
  std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(directory.c_str()), &::closedir);
  if (!folder) return removed;
  // Names are gathered before anything is deleted, because readdir need not give consistent
  // results for a folder that changes during the scan.
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(folder.get())) {
    const std::string_view name(entry->d_name);
    // The length test stops prefix and suffix from sharing characters: with "ab" and "bc", the
    // name "abc" has 3 characters, fewer than 4, and is skipped.
    if (name == "." || name == ".." || name.size() < prefix.size() + suffix.size()) continue;
    if (name.starts_with(prefix) && name.ends_with(suffix)) candidates.emplace_back(name);
  }
  for (const std::string& name : candidates) {
    std::string path = directory;
    path += '/';
    path += name;
    if (removeIfAbandoned(path)) removed.push_back(name);
  }
  return removed;
}

}  // namespace tovik::core
