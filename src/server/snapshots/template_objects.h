#pragma once

// The JSON objects of the template endpoints.

#include <chrono>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/records.h"

namespace tovik::server {

// Local time in RFC 3339 form with whole seconds and the zone offset.
std::string templateTimestamp(std::chrono::system_clock::time_point when);

// One listed template: the VM with `snapshot_count` snapshots, keys in
// alphabetical order.
nlohmann::ordered_json templateObject(const core::VM_Summary& vm, std::size_t snapshot_count,
                                      const std::string& created_at);

}  // namespace tovik::server
