#pragma once

// Writing the Prometheus text exposition format (version 0.0.4): "# HELP"
// and "# TYPE" lines, then samples `name{label="value",...} number`.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace tovik::server::prometheus {

inline constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

using Label = std::pair<std::string_view, std::string_view>;

// A label value with backslash, double quote and line feed escaped.
void AppendLabelValue(std::string& out, std::string_view value);

// "# HELP name help" and "# TYPE name type" (help with backslash and line feed escaped).
void AppendFamily(std::string& out, std::string_view name, std::string_view type, std::string_view help);

void AppendSample(std::string& out, std::string_view name, std::initializer_list<Label> labels, double value);
void AppendSample(std::string& out, std::string_view name, std::initializer_list<Label> labels, std::uint64_t value);

// A float as the format writes it: shortest round-trip digits, "NaN", "+Inf", "-Inf".
std::string FormatValue(double value);

}  // namespace tovik::server::prometheus
