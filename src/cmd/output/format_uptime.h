#pragma once

#include <cstdint>
#include <string>

namespace tovik::cmd::output {

// "0s", "59s", "1h", "1d 1h 1m 1s": only the parts that are not zero.
std::string FormatUptime(std::uint64_t seconds);

}  // namespace tovik::cmd::output
