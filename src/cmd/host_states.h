#pragma once

// The registered hosts as GET /api/hosts describes them: each host is asked
// at once on a thread of its own, and one that has not answered within the
// limit counts as down.

#include <chrono>
#include <vector>

#include "config/config.h"
#include "server/hosts/host_records.h"

namespace tovik::cmd {

std::vector<server::hosts::HostReply> ReadHostStates(const std::vector<config::HostEntry>& hosts,
                                                     std::chrono::milliseconds limit);

}  // namespace tovik::cmd
