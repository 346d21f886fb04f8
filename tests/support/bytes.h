#pragma once

// Test content that looks random and is the same on every run.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tovik::testsupport {

// `size` bytes from a linear congruential generator started at `seed`.
inline std::string PseudoRandomBytes(std::size_t size, std::uint32_t seed = 12345) {
  std::string data(size, '\0');
  std::uint32_t state = seed;
  for (char& byte : data) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  return data;
}

}  // namespace tovik::testsupport
