/*
 * Reads and replaces a settings file so that a reader finds either the old content or the new. A
 * write resolves symbolic links, creates the folder, clears leftovers, then locks, fills and syncs
 * a temporary file before renaming it over the target. Reads and writes derive the leftovers'
 * names from the same prefix, so what a killed write leaves behind is found by the next call of
 * either kind.
 */
#include "config/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "core/system_error_text.h"
#include "core/write_lock.h"

namespace tovik::config {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kNewFileMode = 0600;
constexpr mode_t kDirectoryMode = 0755;
constexpr const char* kTemporaryMark = ".tmp-";

// Owns one descriptor and closes it on every way out of a function. Copying is deleted because two
// owners would close the same number twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the result.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  // Negative means there is nothing to close. close() stores -1 here first, so the destructor
  // cannot close a number the system has since given to another file.
  int fd_;
};

// Walks down from the first component: "a/b/c" tries "a", "a/b" and "a/b/c", since mkdir creates
// one level at a time.
core::Status ensureDirectory(const fs::path& directory) {
  if (directory.empty()) return {};
  fs::path partial;
  for (const auto& part : directory) {
    partial /= part;
    if (fs::is_directory(partial)) continue;
    // EEXIST is accepted because another process may create the folder between the check above and
    // this call.
    if (::mkdir(partial.c_str(), kDirectoryMode) != 0 && errno != EEXIST) {
      return core::PathError("mkdir", partial.string(), errno);
    }
  }
  return {};
}

// A symbolic link is followed, so that the file it names is replaced.
fs::path resolveTarget(const fs::path& path) {
  // A path that does not exist does not count as a link and comes back unchanged, as on a first
  // write.
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
  const fs::path resolved = fs::weakly_canonical(path, error);
  return error ? path : resolved;
}

// A write may take fewer bytes than offered: if 4096 of 10000 are taken, the loop goes on with the
// remaining 5904.
core::Status writeAll(int fd, std::string_view text, const std::string& path) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return core::PathError("write", path, errno);
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// The mode and owner a new file at `target` takes over, or a new file's.
core::Status adoptAttributes(int fd, const fs::path& target) {
  struct stat existing {};
  if (::stat(target.c_str(), &existing) != 0) {
    // With no target yet, the temporary file keeps its own owner and the mode WriteSettingsFile
    // gave it.
    if (errno != ENOENT) return core::PathError("stat", target.string(), errno);
    return {};
  }
  if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
    // Best effort: an unprivileged writer cannot give a file away.
  }
  // Follows fchown, which can clear the set-user-ID and set-group-ID bits. The mask drops the file
  // type: 0100640 becomes 0640.
  if (::fchmod(fd, existing.st_mode & 07777) != 0) return core::PathError("chmod", target.string(), errno);
  return {};
}

core::Status fillTemporary(FileDescriptor& file, const fs::path& target, std::string_view text,
                           const std::string& temporary) {
  if (auto status = adoptAttributes(file.get(), target); !status) return status;
  if (auto status = writeAll(file.get(), text, temporary); !status) return status;
  // Synced last, to cover both text and attributes, and before the rename, so that a crash cannot
  // leave the target's name on data that never reached the disk.
  if (::fsync(file.get()) != 0) return core::PathError("sync", temporary, errno);
  return {};
}

// The name of the file a write puts in place of `target` while it fills it.
std::string temporaryPrefix(const fs::path& target) { return "." + target.filename().string() + kTemporaryMark; }

// Makes the rename itself durable, since the name is stored in the folder. A failure is ignored:
// the new file is already in place.
void syncDirectory(const fs::path& directory) {
  const FileDescriptor handle(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY));
  if (handle.get() >= 0) ::fsync(handle.get());
}

}  // namespace

core::Result<std::optional<std::string>> ReadSettingsFile(const std::string& path) {
  // Every command reads the settings first: a write killed half-way is
  // tidied here, whichever command runs next.
  RemoveAbandonedSettingsTemporaries(path);
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return core::PathError("open", path, errno);
  }
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return core::PathError("read", path, errno);
    // Only zero marks the end; a short read does not. A file of 20000 bytes may arrive as 8192,
    // 8192 and 3616, then 0.
    if (count == 0) break;
    content.append(buffer, static_cast<std::size_t>(count));
  }
  return std::optional<std::string>(std::move(content));
}

core::Status CreateSettingsDirectory(const std::string& directory) { return ensureDirectory(directory); }

core::Status WriteSettingsFile(const std::string& path, std::string_view text) {
  const fs::path target = resolveTarget(path);
  const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (auto status = ensureDirectory(directory); !status) return status;
  RemoveAbandonedSettingsTemporaries(target.string());
  // For "conf/app.json" this gives "conf/.app.json.tmp-XXXXXX"; mkostemp overwrites the six X in
  // this string. The file shares the target's folder because a rename cannot cross file systems.
  std::string temporary = (directory / (temporaryPrefix(target) + "XXXXXX")).string();
  FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (file.get() < 0) return core::PathError("create temporary file in", directory.string(), errno);
  ::fchmod(file.get(), kNewFileMode);
  // Held until the rename: a later start removes the file only if this
  // process died before it.
  auto status = core::LockForWriting(file.get(), temporary);
  // Each step runs only if the ones before it succeeded, so a partly filled file is not renamed
  // over the target.
  if (status) status = fillTemporary(file, target, text, temporary);
  if (status && ::rename(temporary.c_str(), target.c_str()) != 0) status = core::PathError("rename", temporary, errno);
  if (!status) {
    ::unlink(temporary.c_str());
    return status;
  }
  syncDirectory(directory);
  if (file.close() != 0) return core::PathError("close", target.string(), errno);
  return {};
}

// Resolves links as WriteSettingsFile does, so the search covers the folder of the linked file,
// where the temporaries are made, and not the folder of the link.
void RemoveAbandonedSettingsTemporaries(const std::string& path) {
  const fs::path target = resolveTarget(path);
  const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
  core::RemoveAbandonedTemporaries(directory.string(), temporaryPrefix(target));
}

}  // namespace tovik::config
