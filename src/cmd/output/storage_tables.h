#pragma once

#include <string>
#include <vector>

#include "core/records.h"

namespace tovik::cmd::output {

// NAME STATUS CAPACITY ALLOCATED AVAILABLE, one line per pool; AVAILABLE is
// capacity minus allocation as signed 64-bit counts.
std::string FormatPoolsTable(const std::vector<core::StoragePool>& pools);

// NAME CAPACITY ALLOCATION FORMAT PATH, one line per volume; the record
// carries neither allocation nor format, so those cells read "0 B" and "N/A".
std::string FormatVolumesTable(const std::vector<core::Volume>& volumes);

}  // namespace tovik::cmd::output
