/*
 * Renders networks as an aligned table or as JSON. For the table, a record is first converted to
 * its JSON value and the cells are picked from it by key, so a renamed key in that conversion
 * silently turns a cell into "N/A", "Inactive" or "No".
 */
#include "cmd/output/network_table.h"

#include "cmd/output/table.h"
#include "core/records_json.h"

namespace tovik::cmd::output {

namespace {

constexpr std::size_t kShortUUIDBytes = 8;

std::string textOf(const nlohmann::ordered_json& record, const char* key) {
  auto found = record.find(key);
  if (found == record.end() || !found->is_string()) return "N/A";
  return found->get<std::string>();
}

bool flagOf(const nlohmann::ordered_json& record, const char* key) {
  auto found = record.find(key);
  return found != record.end() && found->is_boolean() && found->get<bool>();
}

std::string shortUUID(std::string uuid) {
  // Short values, including the "N/A" of a missing UUID, stay whole. "12345678-abcd" becomes
  // "12345678...".
  if (uuid.size() <= kShortUUIDBytes) return uuid;
  return uuid.substr(0, kShortUUIDBytes) + "...";
}

std::vector<std::string> rowOf(const core::Network& network) {
  nlohmann::ordered_json record = core::ToJSONValue(network);
  return {textOf(record, "name"), flagOf(record, "is_active") ? "Active" : "Inactive", textOf(record, "bridge"),
          flagOf(record, "is_persistent") ? "Yes" : "No", shortUUID(textOf(record, "uuid"))};
}

}  // namespace

std::string FormatNetworkTable(const std::vector<core::Network>& networks) {
  TableWriter table;
  table.AddLine("NAME\tSTATUS\tBRIDGE\tPERSISTENT\tUUID");
  table.AddLine("----\t------\t------\t----------\t----");
  for (const core::Network& network : networks) table.AddRow(rowOf(network));
  return table.Render();
}

std::string FormatNetworkJSON(const std::vector<core::Network>& networks) {
  // The encoder gets the records directly, so the table's substitute texts do not appear here.
  return core::EncodeJSON(networks, 2) + "\n";
}

}  // namespace tovik::cmd::output
