#include "libvirtclient/cloudinit/yaml_scalar.h"

#include <regex>

#include "core/utf8.h"

namespace tovik::libvirtclient {

namespace {

constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";

// The implicit types of YAML 1.1 (what cloud-init's parser resolves) and of
// YAML 1.2's core schema: booleans, null, integers, floats, dates.
const std::regex& typedScalar() {
  static const std::regex pattern(
      "(y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)"
      "|(null|Null|NULL|~|=|<<)"
      "|[-+]?(0b[0-1_]+|0o?[0-7_]+|0x[0-9a-fA-F_]+|[0-9][0-9_]*(:[0-5]?[0-9])*)"
      "|[-+]?([0-9][0-9_]*)?\\.[0-9_]*([eE][-+]?[0-9]+)?"
      "|[-+]?[0-9][0-9_]*([eE][-+]?[0-9]+)"
      "|[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\\.[0-9_]*"
      "|[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)"
      "|[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt \\t].*)?",
      std::regex::optimize);
  return pattern;
}

bool isControl(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

bool hasUnsafeBytes(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      if (isControl(byte)) return true;
      ++at;
      continue;
    }
    std::size_t length = core::UTF8SequenceLength(text, at);
    if (length == 0) return true;
    // C1 controls, line and paragraph separators, byte-order marks.
    std::string_view sequence = text.substr(at, length);
    if ((byte == 0xC2 && static_cast<unsigned char>(sequence[1]) < 0xA0) || sequence == "\xE2\x80\xA8" ||
        sequence == "\xE2\x80\xA9" || sequence == "\xEF\xBB\xBF" || sequence == "\xEF\xBF\xBE" ||
        sequence == "\xEF\xBF\xBF") {
      return true;
    }
    at += length;
  }
  return false;
}

void appendEscape(std::string& out, unsigned code) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
}

unsigned codePoint(std::string_view sequence) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(sequence[i])); };
  if (sequence.size() == 2) return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
  if (sequence.size() == 3) return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
  return 0;
}

void appendASCII(std::string& out, char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  if (isControl(static_cast<unsigned char>(c))) {
    appendEscape(out, static_cast<unsigned char>(c));
  } else {
    out += c;
  }
}

std::string doubleQuoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      appendASCII(out, text[at++]);
      continue;
    }
    std::size_t length = core::UTF8SequenceLength(text, at);
    if (length == 0) {
      out += "\\ufffd";
      ++at;
      continue;
    }
    std::string_view sequence = text.substr(at, length);
    unsigned code = codePoint(sequence);
    bool escape = (code >= 0x80 && code < 0xA0) || code == 0x2028 || code == 0x2029 || code == 0xFEFF ||
                  code == 0xFFFE || code == 0xFFFF;
    if (escape) {
      appendEscape(out, code);
    } else {
      out.append(sequence);
    }
    at += length;
  }
  out += '"';
  return out;
}

}  // namespace

bool yamlNeedsQuotes(std::string_view text) {
  if (text.empty()) return false;  // written as before: an empty value
  if (kIndicators.find(text.front()) != std::string_view::npos) return true;
  if (text.front() == ' ' || text.back() == ' ' || text.back() == ':') return true;
  if (text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos) return true;
  if (hasUnsafeBytes(text)) return true;
  return std::regex_match(text.begin(), text.end(), typedScalar());
}

std::string yamlScalar(std::string_view text) { return yamlNeedsQuotes(text) ? doubleQuoted(text) : std::string(text); }

std::string yamlFlowScalar(std::string_view text) {
  // Parsers differ on indicators inside plain flow scalars: only address-like text stays plain.
  constexpr std::string_view kPlain = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.:/_-";
  if (text.find_first_not_of(kPlain) != std::string_view::npos) return doubleQuoted(text);
  return yamlScalar(text);
}

bool yamlLiteralLineSafe(std::string_view text) {
  return !text.empty() && text.front() != ' ' && text.front() != '\t' && !hasUnsafeBytes(text);
}

}  // namespace tovik::libvirtclient
