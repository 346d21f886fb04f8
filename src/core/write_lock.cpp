#include "core/write_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/system_error_text.h"

namespace tovik::core {

namespace {

constexpr int kOpenRetries = 8;
constexpr int kNameAttempts = 100;
constexpr std::string_view kTemplateEnd = "XXXXXX";

// Replaces the template's last six characters with random letters and digits.
void fillRandomName(std::string& path) {
  static constexpr std::string_view kCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[kTemplateEnd.size()] = {};
  std::size_t got = 0;
  while (got < sizeof random) {
    const ssize_t count = ::getrandom(random + got, sizeof random - got, 0);
    if (count > 0) got += static_cast<std::size_t>(count);
  }
  const std::size_t start = path.size() - kTemplateEnd.size();
  for (std::size_t at = 0; at < kTemplateEnd.size(); ++at)
    path[start + at] = kCharacters[random[at] % kCharacters.size()];
}

// The file is made without a name (O_TMPFILE), locked, and only then linked
// under a name from the template: no one can see it unlocked. Answers
// nothing (not an error) where the file system or a missing /proc cannot
// do that; the caller then creates the file by name.
std::optional<Result<UniqueFd>> createLockedBeforeNamed(std::string& path_template, const std::string& pattern,
                                                        unsigned mode) {
  const std::size_t slash = pattern.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : pattern.substr(0, slash);
  UniqueFd file(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!file.valid()) return std::nullopt;
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0 || ::fchmod(file.get(), static_cast<mode_t>(mode)) != 0)
    return PathError("open", pattern, errno);
  const std::string handle = "/proc/self/fd/" + std::to_string(file.get());
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    path_template = pattern;
    fillRandomName(path_template);
    if (::linkat(AT_FDCWD, handle.c_str(), AT_FDCWD, path_template.c_str(), AT_SYMLINK_FOLLOW) == 0) return file;
    if (errno == EEXIST) continue;
    const int failure = errno;
    path_template = pattern;
    if (failure == ENOENT && ::access(handle.c_str(), F_OK) != 0) return std::nullopt;  // no /proc
    return PathError("open", pattern, failure);
  }
  path_template = pattern;
  return PathError("open", pattern, EEXIST);
}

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

bool NamesOpenFile(const std::string& path, int fd) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && sameFile(opened, named);
}

Status LockForWriting(int fd, const std::string& path) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const ErrorKind kind = errno == EWOULDBLOCK ? ErrorKind::kConflict : ErrorKind::kInternal;
    return PathError("lock", path, errno).WithKind(kind);
  }
  return {};
}

Result<UniqueFd> CreateLockedTemporary(std::string& path_template, unsigned mode) {
  const std::string pattern = path_template;
  if (!pattern.ends_with(kTemplateEnd)) return PathError("open", pattern, EINVAL);
  if (auto created = createLockedBeforeNamed(path_template, pattern, mode)) return std::move(*created);
  for (int attempt = 0;; ++attempt) {
    path_template = pattern;
    UniqueFd file(::mkostemp(path_template.data(), O_CLOEXEC));
    if (!file.valid()) {
      const int failure = errno;
      path_template = pattern;
      return PathError("open", pattern, failure);
    }
    if (::fchmod(file.get(), static_cast<mode_t>(mode)) != 0) {
      const int failure = errno;
      ::unlink(path_template.c_str());
      return PathError("open", path_template, failure);
    }
    // Made by name, the new file looks abandoned until it is locked: a
    // removal of leftovers running then (another process's start) may lock
    // it first, or have removed it already. Such a file is the removal's to
    // finish; the writer starts again under a new name.
    const bool locked = ::flock(file.get(), LOCK_EX | LOCK_NB) == 0;
    const int failure = errno;
    if (locked && NamesOpenFile(path_template, file.get())) return file;
    if (!locked && failure != EWOULDBLOCK) {
      ::unlink(path_template.c_str());
      return PathError("open", path_template, failure);
    }
    if (attempt == kOpenRetries)
      return Error("open " + path_template + ": removed while opening", ErrorKind::kConflict);
  }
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
