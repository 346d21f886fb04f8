#pragma once

// The file copy of the image import: streamed, never held in memory whole,
// and a sparse file's holes kept as holes.

#include <string>

#include "core/result.h"

namespace tovik::host {

enum class CopyMethod {
  kKernelFirst,  // copy_file_range, falling back to read/write where the kernel refuses
  kReadWrite,    // read/write through one buffer only
};

// Copies the whole of `source` onto `destination` (created with 0666 before
// the umask if missing, truncated), fsyncs it, gives it the owner and group of
// `owner_directory` when that can be examined, and sets mode 0644. Errors:
// "failed to open source file: <cause>", "failed to create destination file: <cause>",
// "failed to copy file contents: <cause>", "failed to sync destination file: <cause>",
// "failed to set file ownership: <cause>", "failed to set file permissions: <cause>".
core::Status CopyFile(const std::string& source, const std::string& destination, const std::string& owner_directory,
                      CopyMethod method = CopyMethod::kKernelFirst);

// Gives `source` (a file the caller owns and gives up) the name
// `destination`: fsynced, owner and group of `owner_directory`, mode 0644,
// renamed, and the rename made durable. Across file systems it is copied as
// above and the source removed. Errors as above, plus "failed to move file:
// <cause>" and "failed to sync destination folder: <cause>".
core::Status MoveFile(const std::string& source, const std::string& destination, const std::string& owner_directory);

}  // namespace tovik::host
