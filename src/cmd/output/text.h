#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovik::cmd::output {

// The number of characters (UTF-8 code points) of a text, the unit in which
// table cells and fixed-width fields are measured.
std::size_t CharacterCount(std::string_view text);

// The text followed by spaces up to `width` characters; longer texts are kept whole.
std::string PadRight(std::string_view text, std::size_t width);

}  // namespace tovik::cmd::output
