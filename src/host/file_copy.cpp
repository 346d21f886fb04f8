#include "host/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/system_error_text.h"
#include "core/unique_fd.h"
#include "core/write_lock.h"

namespace tovik::host {

namespace {

constexpr std::size_t kChunkBytes = 8U << 20;  // one copy_file_range request
constexpr std::size_t kLongestNameInPartial = 200;
constexpr std::size_t kBufferBytes = 1U << 20;  // the read/write buffer

bool kernelCopyRefused(int error_number) {
  return error_number == EXDEV || error_number == EINVAL || error_number == ENOSYS || error_number == EOPNOTSUPP ||
         error_number == EISDIR || error_number == EBADF;
}

// Starts writing the range to disk without waiting, so the final fsync has
// little left to do; a refusal changes nothing but speed.
void startWriteback(int destination, off_t offset, ssize_t count) {
  (void)::sync_file_range(destination, offset, count, SYNC_FILE_RANGE_WRITE);
}

// Copies from the descriptors' current offsets to the end of the source.
core::Status readWriteCopy(int source, int destination, const std::string& source_path,
                           const std::string& destination_path) {
  std::vector<char> buffer(kBufferBytes);
  for (;;) {
    ssize_t count = ::read(source, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return core::PathError("read", source_path, errno);
    if (count == 0) return {};
    core::Status written =
        core::WriteAll(destination, std::string_view(buffer.data(), static_cast<std::size_t>(count)), destination_path);
    if (!written) return written;
  }
}

// copy_file_range until the end; where the kernel cannot copy these files,
// read/write takes over from the offsets reached so far. A first answer of 0
// is not trusted as the end: files such as those of /proc report no size.
core::Status kernelCopy(int source, int destination, const std::string& source_path,
                        const std::string& destination_path) {
  off_t copied = 0;
  for (;;) {
    ssize_t count = ::copy_file_range(source, nullptr, destination, nullptr, kChunkBytes, 0);
    if (count > 0) {
      startWriteback(destination, copied, count);
      copied += count;
      continue;
    }
    if (count == 0 && copied > 0) return {};
    if (count < 0 && errno == EINTR) continue;
    if (count == 0 || kernelCopyRefused(errno))
      return readWriteCopy(source, destination, source_path, destination_path);
    return core::PathError("copy_file_range", source_path, errno);
  }
}

// Copies only the data extents of a regular file, leaving its holes as
// holes: a sparse disk image stays sparse, and its zeros are never read.
// Answers false (nothing copied) where the file system cannot tell its holes.
core::Result<bool> sparseKernelCopy(int source, int destination, off_t size, const std::string& source_path,
                                    const std::string& destination_path) {
  off_t data = ::lseek(source, 0, SEEK_DATA);
  if (data < 0 && errno != ENXIO) return false;
  bool started = false;
  while (data >= 0 && data < size) {
    off_t hole = ::lseek(source, data, SEEK_HOLE);
    if (hole < 0) return core::PathError("lseek", source_path, errno);
    off_t in = data;
    off_t out = data;
    while (in < hole) {
      const auto wanted = static_cast<std::size_t>(std::min<off_t>(hole - in, kChunkBytes));
      ssize_t count = ::copy_file_range(source, &in, destination, &out, wanted, 0);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0 && !started && kernelCopyRefused(errno)) return false;
      if (count < 0) return core::PathError("copy_file_range", source_path, errno);
      if (count == 0) break;  // the file shrank while being copied
      started = true;
      startWriteback(destination, out - count, count);
    }
    data = ::lseek(source, hole, SEEK_DATA);
    if (data < 0 && errno != ENXIO) return core::PathError("lseek", source_path, errno);
  }
  if (::ftruncate(destination, size) != 0) return core::PathError("truncate", destination_path, errno);
  return true;
}

// A regular file of known size is copied extent by extent; anything else (a
// file the kernel cannot copy, one whose size reads 0) as a stream.
core::Status copyContents(int source, int destination, const std::string& source_path,
                          const std::string& destination_path) {
  struct stat status {};
  if (::fstat(source, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    auto sparse = sparseKernelCopy(source, destination, status.st_size, source_path, destination_path);
    if (!sparse) return sparse.error();
    if (*sparse) return {};
    if (::lseek(source, 0, SEEK_SET) < 0) return core::PathError("lseek", source_path, errno);
  }
  return kernelCopy(source, destination, source_path, destination_path);
}

core::Status chownRetrying(const std::string& path, uid_t user, gid_t group) {
  while (::chown(path.c_str(), user, group) != 0) {
    if (errno != EINTR) return core::PathError("chown", path, errno);
  }
  return {};
}

core::Status finishDestination(int destination, const std::string& path, const std::string& owner_directory) {
  if (::fsync(destination) != 0) return core::PathError("fsync", path, errno).Wrap("failed to sync destination file");
  struct stat directory {};
  if (::stat(owner_directory.c_str(), &directory) == 0) {
    core::Status owned = chownRetrying(path, directory.st_uid, directory.st_gid);
    if (!owned) return owned.error().Wrap("failed to set file ownership");
  }
  if (::fchmod(destination, 0644) != 0) {
    return core::PathError("chmod", path, errno).Wrap("failed to set file permissions");
  }
  return {};
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The rename itself is durable only once the folder holding the new name is.
core::Status syncFolderOf(const std::string& path) {
  const std::string folder = folderOf(path);
  core::UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.valid() || ::fsync(directory.get()) != 0) {
    return core::PathError("fsync", folder, errno).Wrap("failed to sync destination folder");
  }
  return {};
}

// rename(2) that fails with EEXIST rather than replace an existing
// destination; 0 or the errno of the failure.
int renameWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return errno;
  // A file system without the flag: a hard link is just as exclusive.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

core::Error renameError(int error_number, const std::string& from, const std::string& to) {
  if (error_number == EEXIST) return core::Error("destination exists: " + to, core::ErrorKind::kConflict);
  return core::PathError("rename", from, error_number).Wrap("failed to move file");
}

// The copy branch of PlaceFile: into a locked hidden file, then renamed.
core::Status copyIntoPlace(const std::string& source, const std::string& destination,
                           const std::string& owner_directory) {
  // The destination's name in the hidden one tells whose leftover a file is;
  // a very long name is left out to stay within the file system's limit.
  const std::size_t slash = destination.rfind('/');
  const std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);
  std::string partial = folderOf(destination) + "/" + std::string(kPartialFilePrefix) +
                        (name.size() <= kLongestNameInPartial ? name + "-" : "") + "XXXXXX";
  auto lock = core::CreateLockedTemporary(partial, 0600);
  if (!lock) return lock.error().Wrap("failed to create destination file");
  core::Status placed = CopyFile(source, partial, owner_directory);
  if (placed) {
    if (const int failure = renameWithoutReplacing(partial, destination); failure != 0) {
      placed = renameError(failure, partial, destination);
    }
  }
  if (!placed) {
    ::unlink(partial.c_str());
    return placed;
  }
  return syncFolderOf(destination);
}

}  // namespace

core::Status CopyFile(const std::string& source, const std::string& destination, const std::string& owner_directory,
                      CopyMethod method) {
  core::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return core::PathError("open", source, errno).Wrap("failed to open source file");
  core::UniqueFd out(::open(destination.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out.valid()) return core::PathError("open", destination, errno).Wrap("failed to create destination file");
  core::Status copied = method == CopyMethod::kKernelFirst ? copyContents(in.get(), out.get(), source, destination)
                                                           : readWriteCopy(in.get(), out.get(), source, destination);
  if (!copied) return copied.error().Wrap("failed to copy file contents");
  return finishDestination(out.get(), destination, owner_directory);
}

core::Status PlaceFile(const std::string& source, const std::string& destination, const std::string& owner_directory,
                       Transfer transfer) {
  if (transfer == Transfer::kCopy) return copyIntoPlace(source, destination, owner_directory);
  {
    core::UniqueFd in(::open(source.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!in.valid()) return core::PathError("open", source, errno).Wrap("failed to open source file");
    if (auto finished = finishDestination(in.get(), source, owner_directory); !finished) return finished;
  }
  const int failure = renameWithoutReplacing(source, destination);
  if (failure == 0) return syncFolderOf(destination);
  if (failure != EXDEV) return renameError(failure, source, destination);
  core::Status copied = copyIntoPlace(source, destination, owner_directory);
  if (copied) ::unlink(source.c_str());
  return copied;
}

bool IsPartialFileName(std::string_view name) { return name.starts_with(kPartialFilePrefix); }

std::vector<std::string> RemoveAbandonedPartialFiles(const std::string& folder) {
  return core::RemoveAbandonedTemporaries(folder, kPartialFilePrefix);
}

}  // namespace tovik::host
