#include "server/prometheus/prometheus_text.h"

#include <charconv>
#include <cmath>

namespace tovik::server::prometheus {

namespace {

void appendLabels(std::string& out, std::initializer_list<Label> labels) {
  if (labels.size() == 0) return;
  out.push_back('{');
  bool first = true;
  for (const auto& [name, value] : labels) {
    if (!first) out.push_back(',');
    first = false;
    out.append(name);
    out.append("=\"");
    AppendLabelValue(out, value);
    out.push_back('"');
  }
  out.push_back('}');
}

}  // namespace

void AppendLabelValue(std::string& out, std::string_view value) {
  for (char c : value) {
    switch (c) {
      case '\\': out.append("\\\\"); break;
      case '"': out.append("\\\""); break;
      case '\n': out.append("\\n"); break;
      default: out.push_back(c);
    }
  }
}

void AppendFamily(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out.append("# HELP ");
  out.append(name);
  out.push_back(' ');
  for (char c : help) {
    if (c == '\\') {
      out.append("\\\\");
    } else if (c == '\n') {
      out.append("\\n");
    } else {
      out.push_back(c);
    }
  }
  out.append("\n# TYPE ");
  out.append(name);
  out.push_back(' ');
  out.append(type);
  out.push_back('\n');
}

std::string FormatValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) return "NaN";
  return std::string(buffer, end);
}

void AppendSample(std::string& out, std::string_view name, std::initializer_list<Label> labels, double value) {
  out.append(name);
  appendLabels(out, labels);
  out.push_back(' ');
  out.append(FormatValue(value));
  out.push_back('\n');
}

void AppendSample(std::string& out, std::string_view name, std::initializer_list<Label> labels, std::uint64_t value) {
  out.append(name);
  appendLabels(out, labels);
  out.push_back(' ');
  char buffer[24];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, error == std::errc() ? end : buffer);
  out.push_back('\n');
}

}  // namespace tovik::server::prometheus
