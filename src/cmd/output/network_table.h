#pragma once

#include <string>
#include <vector>

#include "core/records.h"

namespace tovik::cmd::output {

// The aligned table of `network list`: NAME, STATUS, BRIDGE, PERSISTENT and
// UUID (cut to its first 8 bytes and "..."), read from each record's JSON
// form: a missing text gives "N/A", a missing flag counts as false.
std::string FormatNetworkTable(const std::vector<core::Network>& networks);

// The list as two-space indented JSON and a line feed ("[]" when empty).
std::string FormatNetworkJSON(const std::vector<core::Network>& networks);

}  // namespace tovik::cmd::output
