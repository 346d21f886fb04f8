#pragma once

// The file copy of the image import: streamed, never held in memory whole,
// and a sparse file's holes kept as holes.

#include <string>
#include <string_view>
#include <vector>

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

// The hidden name a file has in its folder while PlaceFile copies it there.
inline constexpr std::string_view kPartialFilePrefix = ".tovik-partial-";

enum class Transfer {
  kCopy,  // the source stays as it is
  kMove,  // the caller gives the source up (a finished upload or download)
};

// Makes `destination` appear whole or not at all, and never over a file
// already there. A copy (and a move across file systems) goes to a hidden
// file "<folder>/.tovik-partial-<name>-XXXXXX" beside the destination
// ("<name>-" left out for names over 200 bytes), locked while
// it is written, then renamed; a move renames the source itself. Either way
// the data is fsynced, given the owner and group of `owner_directory` and
// mode 0644 before the rename, and the folder is synced after it. A process
// killed half-way leaves at most the hidden file, which
// RemoveAbandonedPartialFiles removes. Errors: those of CopyFile and
// of the rename ("failed to move file: <cause>"); a destination that exists: "destination exists: <path>" (kConflict).
core::Status PlaceFile(const std::string& source, const std::string& destination, const std::string& owner_directory,
                       Transfer transfer);

// True for the hidden names of PlaceFile's unfinished copies.
bool IsPartialFileName(std::string_view name);

// Removes the hidden files of copies into `folder` whose process ended before
// the rename (those no live process holds locked); returns their names.
std::vector<std::string> RemoveAbandonedPartialFiles(const std::string& folder);

}  // namespace tovik::host
