#include "cmd/output/storage_tables.h"

#include <cstdint>

#include "cmd/output/format_bytes.h"
#include "cmd/output/table.h"

namespace tovik::cmd::output {

namespace {

// Byte counts are read as signed 64-bit numbers, like the JSON form's numbers.
std::string bytesCell(std::uint64_t bytes) { return FormatBytes(static_cast<std::int64_t>(bytes)); }

}  // namespace

std::string FormatPoolsTable(const std::vector<core::StoragePool>& pools) {
  TableWriter table;
  table.AddLine("NAME\tSTATUS\tCAPACITY\tALLOCATED\tAVAILABLE");
  table.AddLine("----\t------\t--------\t---------\t---------");
  for (const core::StoragePool& pool : pools) {
    // Wraps like signed 64-bit subtraction: an over-allocated pool shows a negative count.
    std::uint64_t available = pool.CapacityB - pool.AllocationB;
    table.AddRow({pool.Name, pool.State, bytesCell(pool.CapacityB), bytesCell(pool.AllocationB), bytesCell(available)});
  }
  return table.Render();
}

std::string FormatVolumesTable(const std::vector<core::Volume>& volumes) {
  TableWriter table;
  table.AddLine("NAME\tCAPACITY\tALLOCATION\tFORMAT\tPATH");
  table.AddLine("----\t--------\t----------\t------\t----");
  for (const core::Volume& volume : volumes) {
    table.AddRow({volume.Name, bytesCell(volume.Capacity), FormatBytes(0), "N/A", volume.Path});
  }
  return table.Render();
}

}  // namespace tovik::cmd::output
