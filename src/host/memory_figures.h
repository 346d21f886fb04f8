#pragma once

// The host's memory use from the kernel's figures (/proc/meminfo).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tovik::host {

inline constexpr const char* kMemInfoPath = "/proc/meminfo";

struct MemoryFigures {
  std::uint64_t total_bytes = 0;
  // Total less what is available to new work without swapping
  // (MemAvailable; MemFree + Buffers + Cached on kernels without it).
  std::uint64_t used_bytes = 0;
};

// nullopt when MemTotal is missing or the figures do not parse.
std::optional<MemoryFigures> ParseMemoryFigures(std::string_view meminfo);

core::Result<MemoryFigures> ReadMemoryFigures(const std::string& path = kMemInfoPath);

}  // namespace tovik::host
