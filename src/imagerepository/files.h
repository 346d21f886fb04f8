#pragma once

// Small file-system steps of the downloader; failures carry the system's reason
// as "<operation> <path>: <reason>".

#include <string>

#include "core/result.h"
#include "core/unique_fd.h"

namespace tovik::imagerepository {

using core::UniqueFd;

// "<operation> <path>: <reason>" for the errno of the failed call, the reason
// in lower case as the system names it ("no such file or directory").
core::Error systemError(const std::string& operation, const std::string& path);

// Creates the folder and its missing parents with the given mode.
core::Status makeDirectories(const std::string& path, unsigned mode);

// True when something exists at the path (symbolic links followed).
bool fileExists(const std::string& path);

// Opens for writing: created if missing, truncated, mode 0666 before the umask.
core::Result<UniqueFd> createFile(const std::string& path);

// Closes the file, reporting a failure of close (a delayed write error). No
// sync to disk: the download stays at loopback speed, and the rename after it
// still makes the final name appear only for a complete body.
core::Status closeFile(UniqueFd& file, const std::string& path);

core::Status renameFile(const std::string& from, const std::string& to);

// Removes the file if it exists; a missing file is no failure.
void removeFile(const std::string& path);

}  // namespace tovik::imagerepository
