#pragma once

// A host as GET /api/hosts (and `tovik host list`) describes it.

#include <string>

#include "core/records.h"
#include "core/result.h"
#include "server/hosts/host_records.h"

namespace tovik::server::hosts {

inline constexpr const char* kHostNotAnswering = "host did not answer in time";

// "up" with the version and counts of its status, or "down" with the error.
HostReply DescribeHost(std::string name, std::string uri, const core::Result<core::HostStatus>& status);

// A host that did not answer within the caller's limit.
HostReply SilentHost(std::string name, std::string uri);

}  // namespace tovik::server::hosts
