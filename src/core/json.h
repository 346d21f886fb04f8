#pragma once

// JSON text rules shared by every JSON the program writes or reads:
// compact or two-space-indented output, shortest round-trip floats, strings
// escaped with < > & U+2028 U+2029 as \u escapes and invalid UTF-8 replaced by
// \ufffd, and strict reading primitives for the record codec (json_codec.h).

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

namespace tovik::core {

// Shortest decimal that reads back to the same double: plain digits unless the
// exponent is below -6 or from 21 on ("1e-7", "1e+21"); integral values
// without a fraction ("1", "200"). Non-finite values give "null".
std::string FormatJSONFloat(double value);

// Appends text as a quoted JSON string.
void AppendJSONString(std::string& out, std::string_view text);
// Text as a quoted JSON string: "\"a\\u003cb\"".
std::string QuoteJSONString(std::string_view text);

// Writes a value by the rules above. indent < 0: compact, no spaces. indent
// >= 0: one element per line, nested `indent` spaces deeper, "key": value,
// empty arrays and objects as [] and {}. No trailing newline.
std::string DumpJSON(const nlohmann::ordered_json& value, int indent = -1);
std::string DumpJSON(const nlohmann::json& value, int indent = -1);

// How much of a body is read: only its first JSON value (the rest is
// ignored, as for request bodies), or the whole text (trailing data other
// than white space is an error, as for files).
enum class JSONInput { kFirstValue, kWholeText };

// Parses a body. An empty body is an error ("EOF"). With keep_duplicates an
// object keeps every key in document order, repeated keys included (what the
// record decoder walks); otherwise a repeated key keeps its first position
// and its last value.
Result<nlohmann::ordered_json> ParseJSON(std::string_view body, JSONInput input = JSONInput::kFirstValue,
                                         bool keep_duplicates = false);

// Strict reading of one JSON value into a scalar. `what` names the target in
// the error ("field MemoryMB"). A wrong JSON type, a negative number for an
// unsigned target, a number in fraction or exponent form for an integer
// target and a value outside [min, max] are errors.
Status ReadJSONString(const nlohmann::ordered_json& value, std::string& out, std::string_view what);
Status ReadJSONBool(const nlohmann::ordered_json& value, bool& out, std::string_view what);
Status ReadJSONUnsigned(const nlohmann::ordered_json& value, std::uint64_t max, std::uint64_t& out,
                        std::string_view what);
Status ReadJSONSigned(const nlohmann::ordered_json& value, std::int64_t min, std::int64_t max, std::int64_t& out,
                      std::string_view what);
Status ReadJSONFloat(const nlohmann::ordered_json& value, double max, double& out, std::string_view what);

// The error for a value of the wrong kind: "json: cannot unmarshal <kind> into <what>".
Error JSONTypeError(const nlohmann::ordered_json& value, std::string_view what);

// Key matching of request bodies beyond the exact match: equal without regard
// to letter case (ASCII, plus U+017F for 's' and U+212A for 'k').
bool JSONKeyFoldEquals(std::string_view key, std::string_view field_key);

}  // namespace tovik::core
