#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace tovik::cmd::output {

// The state name in its colour sequence: green for "Running", red for
// "Shutoff", yellow for any other state.
std::string ColouredState(std::string_view state);

// The whole text that `vm list` prints: banner, header, one line per VM in
// the given order, closing banner.
std::string FormatVMList(const std::vector<core::VM_Summary>& summaries);

}  // namespace tovik::cmd::output
