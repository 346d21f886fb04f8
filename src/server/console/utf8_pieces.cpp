#include "server/console/utf8_pieces.h"

namespace tovik::server {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the character a lead byte starts, or 0 when it starts none.
std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The second byte's range narrows for some leads (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool secondByteFits(unsigned char lead, unsigned char second) {
  switch (lead) {
    case 0xE0: return second >= 0xA0 && second <= 0xBF;
    case 0xED: return second >= 0x80 && second <= 0x9F;
    case 0xF0: return second >= 0x90 && second <= 0xBF;
    case 0xF4: return second >= 0x80 && second <= 0x8F;
    default: return continuation(second);
  }
}

enum class Found { kWhole, kUnfinished, kInvalid };

// What starts at `at`: a whole character, the start of one cut off by the
// end of the text, or a byte that is no character.
Found characterAt(std::string_view text, std::size_t at, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(text[at]);
  length = sequenceLength(lead);
  if (length == 0) return Found::kInvalid;
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i == text.size()) return Found::kUnfinished;
    const auto byte = static_cast<unsigned char>(text[at + i]);
    if (i == 1 ? !secondByteFits(lead, byte) : !continuation(byte)) return Found::kInvalid;
  }
  return Found::kWhole;
}

}  // namespace

std::string Utf8Pieces::Take(std::string_view bytes) {
  std::string input = std::move(held_);
  held_.clear();
  input.append(bytes);
  std::string text;
  text.reserve(input.size());
  std::size_t at = 0;
  while (at < input.size()) {
    std::size_t length = 0;
    switch (characterAt(input, at, length)) {
      case Found::kWhole:
        text.append(input, at, length);
        at += length;
        break;
      case Found::kUnfinished: held_ = input.substr(at); return text;
      case Found::kInvalid:
        text.append(kReplacement);
        ++at;
        break;
    }
  }
  return text;
}

std::vector<std::string_view> SplitText(std::string_view text, std::size_t limit) {
  std::vector<std::string_view> pieces;
  while (text.size() > limit) {
    std::size_t cut = limit;
    while (cut > 0 && continuation(static_cast<unsigned char>(text[cut]))) --cut;
    pieces.push_back(text.substr(0, cut));
    text.remove_prefix(cut);
  }
  if (!text.empty()) pieces.push_back(text);
  return pieces;
}

}  // namespace tovik::server
