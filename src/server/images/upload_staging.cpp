#include "server/images/upload_staging.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/system_error_text.h"
#include "core/write_lock.h"
#include "server/images/upload_file_name.h"

namespace tovik::server {

namespace {

constexpr const char* kFolderPrefix = "upload-";
// Written data is sent to the disk in runs of this while the upload goes on,
// so that the import's fsync has little left to write.
constexpr std::uint64_t kWritebackRun = std::uint64_t{8} << 20;

core::Result<std::uint64_t> freeBytes(const std::string& folder) {
  struct statvfs figures {};
  if (::statvfs(folder.c_str(), &figures) != 0) return core::PathError("statfs", folder, errno);
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize.
  return static_cast<std::uint64_t>(figures.f_bavail) * figures.f_frsize;
}

}  // namespace

std::vector<std::string> RemoveAbandonedUploads(const std::string& root) {
  return core::RemoveAbandonedTemporaries(root, kFolderPrefix);
}

UploadStaging::UploadStaging(std::string root, std::uint64_t reserve) : root_(std::move(root)), reserve_(reserve) {}

UploadStaging::~UploadStaging() {
  if (fd_ >= 0) ::close(fd_);
  // The file goes first because rmdir removes only an empty folder. If the import has moved the
  // file away, the unlink just fails. The folder's lock, a member, is released after this body.
  if (!file_path_.empty()) ::unlink(file_path_.c_str());
  if (!folder_.empty()) ::rmdir(folder_.c_str());
}

core::Status UploadStaging::CheckRoom(std::uint64_t announced_length) {
  // statvfs needs an existing path, so the root is made before the space is measured.
  if (auto made = makeRoot(); !made) return made;
  auto free = freeBytes(root_);
  if (!free) return free.error();
  if (announced_length + reserve_ > *free) return core::Error(kNotEnoughSpace, core::ErrorKind::kConflict);
  return {};
}

core::Status UploadStaging::makeRoot() {
  std::error_code failure;
  std::filesystem::create_directories(root_, failure);
  if (failure) return core::Error("mkdir " + root_ + ": " + failure.message());
  return {};
}

// Between mkdtemp and the lock, another server's start-up clean-up may take
// the new folder for a killed upload's and lock or remove it: then a fresh
// folder is made.
core::Status UploadStaging::createLockedFolder() {
  for (int attempt = 0;; ++attempt) {
    std::string pattern = root_ + "/" + kFolderPrefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return core::PathError("mkdir", pattern, errno);
    core::UniqueFd lock(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!lock.valid() && (errno != ENOENT || attempt == kFolderAttempts))
      return core::PathError("open", pattern, errno);
    if (!lock.valid()) continue;
    core::Status locked = core::LockForWriting(lock.get(), pattern);
    struct stat opened {};
    struct stat named {};
    // A lock on an open descriptor says nothing about the name: the folder may have been removed
    // meanwhile. Equal device and inode numbers show that the path still leads to the folder that
    // was locked.
    const bool kept = locked && ::fstat(lock.get(), &opened) == 0 && ::stat(pattern.c_str(), &named) == 0 &&
                      opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
    if (kept) {
      folder_ = pattern;
      folder_lock_ = std::move(lock);
      return {};
    }
    if (attempt == kFolderAttempts)
      return locked ? core::Error("mkdir " + pattern + ": removed while created") : locked;
  }
}

core::Status UploadStaging::Begin(const std::string& file_name) {
  if (auto invalid = CheckUploadFileName(file_name)) return core::Error(*invalid, core::ErrorKind::kInvalidArgument);
  if (auto made = makeRoot(); !made) return made;
  if (auto created = createLockedFolder(); !created) return created;
  auto free = freeBytes(folder_);
  if (!free) return free.error();
  // With 10 GiB free and a reserve of 1 GiB the limit is 9 GiB; with less free than the reserve it
  // is 0, where a plain unsigned subtraction would wrap.
  limit_ = *free > reserve_ ? *free - reserve_ : 0;
  const std::string path = folder_ + "/" + file_name;
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return core::PathError("open", path, errno);
  // Set only once the open has succeeded, since the destructor unlinks this path.
  file_path_ = path;
  buffer_.resize(kBufferBytes);
  return {};
}

// Writes `size` bytes at `offset`, whole.
core::Status UploadStaging::writeAt(const char* data, std::size_t size, std::uint64_t offset) {
  // pwrite may write less than asked, so the loop goes on from where it stopped.
  while (size > 0) {
    const ssize_t count = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno == ENOSPC) return core::Error(kNotEnoughSpace, core::ErrorKind::kConflict);
    if (count < 0) return core::PathError("write", file_path_, errno);
    data += count;
    offset += static_cast<std::uint64_t>(count);
    size -= static_cast<std::size_t>(count);
  }
  return {};
}

// The upload is gathered into a buffer whose start is always block-aligned
// in the file; a full buffer goes out with each all-zero block skipped, so
// the zeros of an uploaded sparse disk image stay holes of the file.
core::Status UploadStaging::Write(const char* data, std::size_t size) {
  // written_ counts all accepted bytes, including those still buffered and zeros that end up as
  // holes, so sparse content uses up the limit too.
  if (written_ + size > limit_) return core::Error(kNotEnoughSpace, core::ErrorKind::kConflict);
  written_ += size;
  while (size > 0) {
    const std::size_t taken = std::min(size, buffer_.size() - buffered_);
    std::memcpy(buffer_.data() + buffered_, data, taken);
    buffered_ += taken;
    data += taken;
    size -= taken;
    if (buffered_ == buffer_.size()) {
      if (auto flushed = flush(); !flushed) return flushed;
    }
  }
  return {};
}

core::Status UploadStaging::flush() {
  static const char kZeros[kHoleBlock] = {};
  const std::uint64_t offset = flushed_;
  std::size_t pending = 0;  // bytes before this position are written or skipped
  for (std::size_t at = 0; at < buffered_; at += kHoleBlock) {
    const std::size_t span = std::min(kHoleBlock, buffered_ - at);
    if (span == kHoleBlock && std::memcmp(buffer_.data() + at, kZeros, kHoleBlock) == 0) {
      if (auto wrote = writeAt(buffer_.data() + pending, at - pending, offset + pending); !wrote) return wrote;
      pending = at + span;
    }
  }
  if (auto wrote = writeAt(buffer_.data() + pending, buffered_ - pending, offset + pending); !wrote) return wrote;
  flushed_ += buffered_;
  buffered_ = 0;
  if (flushed_ - written_back_ >= kWritebackRun) {
    // Starts the writeback without waiting; a refusal changes nothing but speed.
    (void)::sync_file_range(fd_, static_cast<off_t>(written_back_), static_cast<off_t>(flushed_ - written_back_),
                            SYNC_FILE_RANGE_WRITE);
    written_back_ = flushed_;
  }
  return {};
}

core::Status UploadStaging::Finish() {
  if (fd_ < 0) return {};
  if (auto flushed = flush(); !flushed) return flushed;
  const int fd = fd_;
  // Cleared before the close so that the destructor cannot close the same descriptor number again.
  fd_ = -1;
  if (::ftruncate(fd, static_cast<off_t>(written_)) != 0) {  // a trailing hole still counts
    // Saved because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return core::PathError("truncate", file_path_, error);
  }
  if (::close(fd) != 0 && errno != EINTR) return core::PathError("close", file_path_, errno);
  return {};
}

}  // namespace tovik::server
