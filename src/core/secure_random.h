#pragma once

// Secrets made from the operating system's cryptographically secure random
// source, and their constant-time comparison.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tovik::core {

// Fills the buffer from the secure random source (getrandom, blocking until
// the source is seeded). Error: "getrandom: <reason>".
Status FillRandom(unsigned char* data, std::size_t size);

// `bytes` random bytes as lower-case hexadecimal, two characters per byte,
// high nibble first.
core::Result<std::string> RandomHex(std::size_t bytes);

// Lower-case hexadecimal of the bytes.
std::string HexText(std::string_view bytes);

// Equality of two secrets in time independent of their contents (and of
// where they first differ); texts of different lengths are unequal.
bool SecretsEqual(std::string_view a, std::string_view b);

}  // namespace tovik::core
