#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovik::core {

// Length of the well-formed UTF-8 sequence starting at text[position] (1 to
// 4), or 0 when the bytes there are not one (overlong forms, surrogates and
// code points past U+10FFFF included).
std::size_t UTF8SequenceLength(std::string_view text, std::size_t position);

bool IsValidUTF8(std::string_view text);

// The text with every byte that starts no well-formed sequence replaced by U+FFFD.
std::string ReplaceInvalidUTF8(std::string_view text);

}  // namespace tovik::core
