/*
 * Checks UTF-8 strictly, one sequence at a time. UTF8SequenceLength is the core: the lead byte
 * gives a length, then the remaining bytes are checked, and 0 means invalid. IsValidUTF8 stops at
 * the first 0, while ReplaceInvalidUTF8 writes U+FFFD and moves on.
 */
#include "core/utf8.h"

namespace tovik::core {

namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Allowed range of the second byte after a lead byte (RFC 3629 table).
bool secondByteFits(unsigned char lead, unsigned char second) {
  // E0 and F0 need a higher minimum to bar overlong forms; ED stops at 9F to bar surrogates, and
  // F4 at 8F to stay within U+10FFFF.
  if (lead == 0xE0) return second >= 0xA0 && second <= 0xBF;
  if (lead == 0xED) return second >= 0x80 && second <= 0x9F;
  if (lead == 0xF0) return second >= 0x90 && second <= 0xBF;
  if (lead == 0xF4) return second >= 0x80 && second <= 0x8F;
  return isContinuation(second);
}

std::size_t expectedLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  // C0 and C1 are excluded because they could only encode ASCII in two bytes.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

// `position` must be below text.size(), as the lead byte is read unchecked.
std::size_t UTF8SequenceLength(std::string_view text, std::size_t position) {
  const auto lead = static_cast<unsigned char>(text[position]);
  const std::size_t length = expectedLength(lead);
  if (length <= 1) return length;
  // A sequence cut off by the end is invalid; this check also keeps the reads below in bounds.
  if (position + length > text.size()) return 0;
  if (!secondByteFits(lead, static_cast<unsigned char>(text[position + 1]))) return 0;
  for (std::size_t index = 2; index < length; ++index) {
    if (!isContinuation(static_cast<unsigned char>(text[position + index]))) return 0;
  }
  return length;
}

bool IsValidUTF8(std::string_view text) {
  for (std::size_t position = 0; position < text.size();) {
    const std::size_t length = UTF8SequenceLength(text, position);
    if (length == 0) return false;
    position += length;
  }
  return true;
}

std::string ReplaceInvalidUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t position = 0; position < text.size();) {
    const std::size_t length = UTF8SequenceLength(text, position);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++position;
    } else {
      out.append(text.substr(position, length));
      position += length;
    }
  }
  return out;
}

}  // namespace tovik::core
