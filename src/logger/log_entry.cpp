/*
 * Encodes a log entry as JSON, after checking the caller's field keys and values, so a bad one
 * comes back as an error before encoding starts.
 */
#include "logger/log_entry.h"

#include "core/json_codec.h"
#include "logger/field_check.h"

namespace tovik::logger {

constexpr auto JSONFields(core::JSONTag<LogEntry>) {
  using T = LogEntry;
  return std::tuple{core::Field("timestamp", &T::Timestamp),   core::Field("level", &T::Level),
                    core::Field("message", &T::Message),       core::Field("service", &T::Service),
                    core::OmitEmpty("function", &T::Function), core::OmitEmpty("file", &T::File),
                    core::OmitEmpty("line", &T::Line),         core::OmitEmpty("fields", &T::Fields)};
}

core::Result<std::string> EncodeLogEntry(const LogEntry& entry) {
  // The map is sorted, so with several bad fields the lowest key decides the error.
  for (const auto& [key, value] : entry.Fields) {
    // Wrapped as a JSON string so the same check covers the key.
    if (auto status = CheckEncodable(nlohmann::ordered_json(key)); !status) return status.error();
    if (auto status = CheckEncodable(value); !status) return status.error();
  }
  return core::EncodeJSON(entry);
}

}  // namespace tovik::logger
