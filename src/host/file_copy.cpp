#include "host/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/system_error_text.h"
#include "core/unique_fd.h"

namespace tovik::host {

namespace {

constexpr std::size_t kChunkBytes = 8U << 20;   // one copy_file_range request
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

}  // namespace

core::Status CopyFile(const std::string& source, const std::string& destination, const std::string& owner_directory,
                      CopyMethod method) {
  core::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return core::PathError("open", source, errno).Wrap("failed to open source file");
  core::UniqueFd out(::open(destination.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out.valid()) return core::PathError("open", destination, errno).Wrap("failed to create destination file");
  core::Status copied = method == CopyMethod::kKernelFirst ? kernelCopy(in.get(), out.get(), source, destination)
                                                           : readWriteCopy(in.get(), out.get(), source, destination);
  if (!copied) return copied.error().Wrap("failed to copy file contents");
  return finishDestination(out.get(), destination, owner_directory);
}

}  // namespace tovik::host
