#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace tovik::logger {

// A caller's named values; written in key order.
using FieldMap = std::map<std::string, nlohmann::ordered_json>;

// One log line. Member order is the order of the JSON keys.
struct LogEntry {
  std::string Timestamp;
  std::string Level;
  std::string Message;
  std::string Service;
  std::string Function;   // left out when empty
  std::string File;       // left out when empty
  std::int64_t Line = 0;  // left out when 0
  FieldMap Fields;        // left out when empty
};

// The entry as one line of JSON without the newline, or an error when a value
// cannot be written as JSON (a NaN, a string that is not UTF-8).
core::Result<std::string> EncodeLogEntry(const LogEntry& entry);

}  // namespace tovik::logger
