#pragma once

// Output of the `image` commands, read from the server's JSON as generic
// values: a missing or non-text field gives an empty cell.

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

namespace tovik::cmd::output {

// The catalogue reply as a list of objects: a JSON list whose elements are
// objects (or null, an empty object), or null for an empty list.
core::Result<nlohmann::ordered_json> CatalogueFromJSON(const std::string& body);

// ID NAME OS VERSION ARCH SIZE STATUS; SIZE is "size" when it is a text, else
// "size_gb" as "%.1f GB"; STATUS "Downloaded" or "Available".
std::string FormatImageListTable(const nlohmann::ordered_json& catalogue);

// ID NAME STATUS PROGRESS of `image status` without an ID.
std::string FormatImageStatusTable(const nlohmann::ordered_json& catalogue);

// The report of `image status <id>` for one status reply.
std::string FormatImageStatusReport(const std::string& id, const nlohmann::ordered_json& status);

// A fraction as "%.1f%%" of its hundredfold (0.4567 gives "45.7%").
std::string ProgressPercent(double fraction);

// The value under key when it is a text, else "".
std::string TextOf(const nlohmann::ordered_json& object, const std::string& key);
// True only when the value under key is JSON true.
bool IsTrue(const nlohmann::ordered_json& object, const std::string& key);

}  // namespace tovik::cmd::output
