#pragma once

// The host registry in the settings file, as the server reads and changes it.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "server/hosts/host_entry.h"

namespace tovik::server::hosts {

// The registered remote hosts; none when the file cannot be read (logged).
std::vector<HostEntry> LoadHostEntries(const std::string& settings_path);

// Checks a new entry against the registry and appends it to the file; the
// entry as the server opens it. Errors: kInvalidArgument for a bad name or
// URI, kConflict for a name taken (or "local").
core::Result<HostEntry> SaveAddedHost(const std::string& settings_path, const HostEntry& entry);
// Removes the entry from the file. Errors: kInvalidArgument for "local",
// kNotFound for an unknown name.
core::Status SaveRemovedHost(const std::string& settings_path, std::string_view name);

}  // namespace tovik::server::hosts
