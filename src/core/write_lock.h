#pragma once

// Temporary files and folders of an unfinished write, told apart from the
// work of a live writer by an advisory lock (flock). The writer holds an
// exclusive lock on the temporary for as long as it writes; the kernel drops
// the lock when the process ends, however it ends (kill -9 included), so a
// temporary nobody holds locked is a leftover that can go.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/unique_fd.h"

namespace tovik::core {

// Takes the exclusive lock on an open file or folder without waiting. Error
// (kConflict when another process holds it): "lock <path>: <reason>".
Status LockForWriting(int fd, const std::string& path);

// True while `path` names the file open at `fd` (not removed, not replaced).
bool NamesOpenFile(const std::string& path, int fd);

// Creates a new file from `path_template`, whose last six characters are
// "XXXXXX" and are replaced in place, with `mode`, and locks it. Error:
// "open <template>: <reason>". The file is locked before its name appears
// (made without a name, then linked), so a removal of leftovers running
// meanwhile (RemoveAbandonedTemporaries) never takes it. Where the file
// system cannot do that it is made by name, and one such removal took in
// the moment before its lock is left to finish while another name is tried.
Result<UniqueFd> CreateLockedTemporary(std::string& path_template, unsigned mode);

// Opens the file at `path` for reading and writing (created with `mode` when
// missing, never truncated) and locks it. A file locked by a live writer
// gives kConflict. Retries when the name was removed or replaced between the
// open and the lock, so the lock is held on the file the name now names.
Result<UniqueFd> OpenLocked(const std::string& path, unsigned mode);

// Removes every entry directly inside `directory` whose name begins with
// `prefix` and ends with `suffix` (a regular file, or a folder with all it
// holds) that no live process holds locked. Symbolic links and other kinds of
// entries are left alone, as is everything when the folder cannot be read.
// Returns the names removed.
std::vector<std::string> RemoveAbandonedTemporaries(const std::string& directory, std::string_view prefix,
                                                    std::string_view suffix = {});

}  // namespace tovik::core
