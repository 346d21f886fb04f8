#include "cmd/output/text.h"

namespace tovik::cmd::output {

std::size_t CharacterCount(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char byte : text) {
    // Continuation bytes (10xxxxxx) belong to the character before them.
    if ((byte & 0xC0U) != 0x80U) ++count;
  }
  return count;
}

std::string PadRight(std::string_view text, std::size_t width) {
  std::string padded(text);
  std::size_t count = CharacterCount(text);
  if (count < width) padded.append(width - count, ' ');
  return padded;
}

}  // namespace tovik::cmd::output
