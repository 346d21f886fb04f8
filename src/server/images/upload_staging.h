#pragma once

// Where an upload lands while it arrives: a private folder (0700) of its own
// under the staging root, which lies beside the image library on the same
// file system; the file keeps the uploaded name, so the import names the
// image after it. Everything is removed when the staging ends. Writes stop
// at a limit of the file system's free space (taken at the start) less a
// reserve, so an upload never fills the disk.

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/unique_fd.h"
#include "server/images/multipart_reader.h"

namespace tovik::server {

inline constexpr const char* kUploadStagingRoot = "/var/lib/tovik/uploads";
inline constexpr std::uint64_t kFreeSpaceReserve = 1ULL << 30;

// The limit was reached: the reply is 507 {"error": "not enough free space"}.
inline constexpr const char* kNotEnoughSpace = "not enough free space";

// Removes the staging folders ("upload-XXXXXX") of uploads whose server was
// killed before they ended: those no live upload holds locked. Returns their
// names.
std::vector<std::string> RemoveAbandonedUploads(const std::string& root = kUploadStagingRoot);

class UploadStaging : public FileSink {
 public:
  // The root is created (with parents) when missing.
  explicit UploadStaging(std::string root = kUploadStagingRoot, std::uint64_t reserve = kFreeSpaceReserve);
  ~UploadStaging() override;
  UploadStaging(const UploadStaging&) = delete;
  UploadStaging& operator=(const UploadStaging&) = delete;

  // Refuses (kConflict with kNotEnoughSpace) a body whose announced length
  // is already beyond the limit, before any of it is read.
  core::Status CheckRoom(std::uint64_t announced_length);

  // Checks the name (kInvalidArgument with the rule's message), creates the
  // folder and the file, and takes the free-space limit.
  core::Status Begin(const std::string& file_name) override;
  // kConflict with kNotEnoughSpace once the limit would be passed.
  core::Status Write(const char* data, std::size_t size) override;
  // Closes the file (reporting a delayed write error) before the import.
  core::Status Finish();

  const std::string& path() const { return file_path_; }

 private:
  static constexpr std::size_t kHoleBlock = 4096;
  static constexpr std::size_t kBufferBytes = 1U << 20;

  static constexpr int kFolderAttempts = 8;

  core::Status makeRoot();
  core::Status createLockedFolder();
  core::Status flush();
  core::Status writeAt(const char* data, std::size_t size, std::uint64_t offset);

  std::string root_;
  std::uint64_t reserve_;
  std::string folder_;
  core::UniqueFd folder_lock_;  // held while the folder exists, see RemoveAbandonedUploads
  std::string file_path_;
  int fd_ = -1;
  std::vector<char> buffer_;  // block-aligned: it starts at `flushed_`
  std::size_t buffered_ = 0;
  std::uint64_t flushed_ = 0;
  std::uint64_t written_back_ = 0;  // the start of what has not been sent to the disk yet
  std::uint64_t written_ = 0;
  std::uint64_t limit_ = 0;
};

}  // namespace tovik::server
