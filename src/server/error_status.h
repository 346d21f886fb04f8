#pragma once

// One table from the kind of a failure to the HTTP status that reports it.
// Handlers whose replies distinguish failures (a VM that does not exist
// against one that could not be read) ask here instead of reading texts.

#include <string_view>

#include "core/result.h"

namespace tovik::server {

// The reply of every API call whose hypervisor cannot be reached.
inline constexpr int kHypervisorUnavailableStatus = 503;
inline constexpr std::string_view kHypervisorUnavailableText = "hypervisor unavailable";

// kNotFound 404, kInvalidArgument 400, kConflict 409, kUnavailable 503,
// kInternal 500.
int StatusForError(const core::Error& error);

// A libvirt failure (it carries libvirt's error code) of kind kUnavailable:
// the daemon is down or the connection to it broke. Such failures are
// answered 503 {"error": "hypervisor unavailable"} whatever the operation,
// never with the broken connection's text. The stand-by client's fixed
// refusals carry no libvirt code and keep the replies of limited mode.
bool IsHypervisorUnavailable(const core::Error& error);

}  // namespace tovik::server
