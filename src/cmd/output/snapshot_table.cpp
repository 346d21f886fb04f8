/*
 * Lists snapshots in the given order as an aligned table, turning their creation seconds into
 * local time, so the same snapshot can show another hour under another time zone.
 */
#include "cmd/output/snapshot_table.h"

#include <array>
#include <ctime>

#include "cmd/output/table.h"

namespace tovik::cmd::output {

std::string FormatSnapshotTime(std::int64_t seconds) {
  std::time_t when = static_cast<std::time_t>(seconds);
  std::tm local{};
  // localtime_r fails when the year does not fit its field; the raw number is shown then.
  if (localtime_r(&when, &local) == nullptr) return std::to_string(seconds);
  std::array<char, 64> text{};
  std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text.data(), length);
}

std::string FormatSnapshotTable(const std::vector<core::Snapshot>& snapshots) {
  TableWriter table;
  table.AddLine("NAME\tDESCRIPTION\tCREATED");
  table.AddLine("----\t-----------\t-------");
  for (const core::Snapshot& snapshot : snapshots) {
    table.AddRow({snapshot.Name, snapshot.Description, FormatSnapshotTime(snapshot.CreationTS)});
  }
  return table.Render();
}

}  // namespace tovik::cmd::output
