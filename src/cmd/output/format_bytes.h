#pragma once

#include <cstdint>
#include <string>

namespace tovik::cmd::output {

// "512 B" below 1024 (negative counts included), else the count in the
// largest binary unit that keeps the whole quotient below 1024, with one
// decimal: "1.5 KB", "10.0 GB", "1024.0 KB" for 1048575.
std::string FormatBytes(std::int64_t bytes);

}  // namespace tovik::cmd::output
