#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tovik::config {

// The whole file, or nullopt when it does not exist. Other failures to open or
// read are errors ("open PATH: permission denied"). Removes the temporaries of
// killed writes first (RemoveAbandonedSettingsTemporaries).
core::Result<std::optional<std::string>> ReadSettingsFile(const std::string& path);

// Creates the folder and any missing parents with mode 0755.
core::Status CreateSettingsDirectory(const std::string& directory);

// Replaces the file at `path` with `text` atomically: a temporary file in the
// same folder gets the target's mode (0600 for a new file) and owner, is
// synced, then renamed over the target. Missing folders are created with mode
// 0755. On failure the old file is untouched and the temporary file removed.
// Every write first removes the temporary files earlier writers left behind
// when they were killed (see RemoveAbandonedSettingsTemporaries).
core::Status WriteSettingsFile(const std::string& path, std::string_view text);

// Removes the temporary files ".<name>.tmp-XXXXXX" of writes to `path` that
// ended before their rename (the process was killed): those no live writer
// holds locked. The file itself and anything else in the folder stay.
void RemoveAbandonedSettingsTemporaries(const std::string& path);

}  // namespace tovik::config
