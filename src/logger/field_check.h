#pragma once

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

namespace tovik::logger {

// Whether a field value can be written as JSON as it stands: every number
// finite, every string and key valid UTF-8, no binary values.
core::Status CheckEncodable(const nlohmann::ordered_json& value);

}  // namespace tovik::logger
