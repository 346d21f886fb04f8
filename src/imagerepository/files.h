#pragma once

// Small file-system steps of the downloader; failures carry the system's reason
// as "<operation> <path>: <reason>".

#include <string>

#include "core/result.h"
#include "imagerepository/unique_fd.h"

namespace tovik::imagerepository {

// "<operation> <path>: <strerror(errno)>" for the errno of the failed call.
core::Error systemError(const std::string& operation, const std::string& path);

// Creates the folder and its missing parents with the given mode.
core::Status makeDirectories(const std::string& path, unsigned mode);

// True when something exists at the path (symbolic links followed).
bool fileExists(const std::string& path);

// Opens for writing: created if missing, truncated, mode 0666 before the umask.
core::Result<UniqueFd> createFile(const std::string& path);

// Writes the whole buffer, retrying short writes.
core::Status writeAll(int fd, const char* data, std::size_t size, const std::string& path);

// Flushes the file's data to disk and closes it.
core::Status syncAndClose(UniqueFd& file, const std::string& path);

core::Status renameFile(const std::string& from, const std::string& to);

// Removes the file if it exists; a missing file is no failure.
void removeFile(const std::string& path);

}  // namespace tovik::imagerepository
