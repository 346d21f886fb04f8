#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/records.h"

namespace tovik::cmd::output {

// Seconds since the Unix epoch as local "YYYY-MM-DD HH:MM:SS".
std::string FormatSnapshotTime(std::int64_t seconds);

// The aligned NAME / DESCRIPTION / CREATED table with its dashed line.
std::string FormatSnapshotTable(const std::vector<core::Snapshot>& snapshots);

}  // namespace tovik::cmd::output
