#include <charconv>
#include <nlohmann/json.hpp>
#include <string>

#include "core/json.h"

namespace tovik::core {

namespace {

// Writes a JSON tree; indent < 0 compact, else one element per line.
template <typename Json>
class Dumper {
 public:
  Dumper(std::string& out, int indent) : out_(out), indent_(indent) {}

  void write(const Json& value, int depth) {
    switch (value.type()) {
      case nlohmann::json::value_t::object: writeObject(value, depth); return;
      case nlohmann::json::value_t::array: writeArray(value, depth); return;
      case nlohmann::json::value_t::string:
        AppendJSONString(out_, value.template get_ref<const std::string&>());
        return;
      case nlohmann::json::value_t::boolean: out_ += value.template get<bool>() ? "true" : "false"; return;
      case nlohmann::json::value_t::number_integer: appendNumber(value.template get<std::int64_t>()); return;
      // Kept apart from signed integers: a value above 9223372036854775807 does not fit
      // std::int64_t.
      case nlohmann::json::value_t::number_unsigned: appendNumber(value.template get<std::uint64_t>()); return;
      case nlohmann::json::value_t::number_float: out_ += FormatJSONFloat(value.template get<double>()); return;
      // Covers null and also the library's binary and discarded values, which have no JSON text
      // form.
      default: out_ += "null"; return;
    }
  }

 private:
  template <typename Number>
  void appendNumber(Number number) {
    // Large enough for any 64-bit integer: the longest, such as -9223372036854775808, takes 20
    // characters.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), number);
    out_.append(buffer, result.ptr);
  }

  // With indent 2, depth 2 gives a line break and four spaces; indent 0 still breaks the line but
  // adds no spaces.
  void newline(int depth) {
    if (indent_ < 0) return;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth * indent_), ' ');
  }

  void writeObject(const Json& value, int depth) {
    // Returns early, since the closing newline below would otherwise split the braces over two
    // lines.
    if (value.empty()) {
      out_ += "{}";
      return;
    }
    out_ += '{';
    bool first = true;
    for (const auto& [key, item] : value.items()) {
      if (!first) out_ += ',';
      first = false;
      newline(depth + 1);
      AppendJSONString(out_, key);
      out_ += indent_ < 0 ? ":" : ": ";
      write(item, depth + 1);
    }
    newline(depth);
    out_ += '}';
  }

  void writeArray(const Json& value, int depth) {
    if (value.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for (const auto& item : value) {
      if (!first) out_ += ',';
      first = false;
      newline(depth + 1);
      write(item, depth + 1);
    }
    // Back at the array's own depth, so the bracket lines up with the line that opened it.
    newline(depth);
    out_ += ']';
  }

  std::string& out_;
  int indent_;
};

template <typename Json>
std::string dump(const Json& value, int indent) {
  std::string out;
  Dumper<Json>(out, indent).write(value, 0);
  return out;
}

}  // namespace

std::string DumpJSON(const nlohmann::ordered_json& value, int indent) { return dump(value, indent); }

std::string DumpJSON(const nlohmann::json& value, int indent) { return dump(value, indent); }

}  // namespace tovik::core
