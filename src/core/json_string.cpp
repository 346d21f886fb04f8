#include <string>
#include <string_view>

#include "core/json.h"
#include "core/utf8.h"

namespace tovik::core {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(code >> shift) & 0xF];
}

// Writes one ASCII byte, escaped where JSON or HTML safety needs it.
void appendASCII(std::string& out, char byte) {
  switch (byte) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '<':
    case '>':
    case '&': appendUnicodeEscape(out, static_cast<unsigned char>(byte)); return;
    default: break;
  }
  if (static_cast<unsigned char>(byte) < 0x20) {
    appendUnicodeEscape(out, static_cast<unsigned char>(byte));
  } else {
    out += byte;
  }
}

bool isLineOrParagraphSeparator(std::string_view sequence) {
  return sequence == "\xE2\x80\xA8" || sequence == "\xE2\x80\xA9";
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t position = 0; position < text.size();) {
    if (static_cast<unsigned char>(text[position]) < 0x80) {
      appendASCII(out, text[position++]);
      continue;
    }
    const std::size_t length = UTF8SequenceLength(text, position);
    if (length == 0) {
      out += "\\ufffd";
      // Skipping one byte lets the next be tried as a lead, so a truncated E2 80 gives two
      // replacements.
      ++position;
      continue;
    }
    const std::string_view sequence = text.substr(position, length);
    if (isLineOrParagraphSeparator(sequence)) {
      appendUnicodeEscape(out, sequence == "\xE2\x80\xA8" ? 0x2028 : 0x2029);
    } else {
      out.append(sequence);
    }
    position += length;
  }
  out += '"';
}

std::string QuoteJSONString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendJSONString(out, text);
  return out;
}

}  // namespace tovik::core
