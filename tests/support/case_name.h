#pragma once

// Names for parameterised test cases, so that ctest lists each case by what
// it tests instead of gtest's dump of the parameter's bytes.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::testsupport {

// A test name from any text: runs of letters and digits kept, everything in
// between written as one '_'; "" (or nothing kept) becomes "empty".
inline std::string CaseName(std::string_view text) {
  std::string name;
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      name += static_cast<char>(c);
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? "empty" : name;
}

// The words joined by '_', each cleaned up as above.
inline std::string CaseName(const std::vector<std::string>& words) {
  std::string joined;
  for (const auto& word : words) joined += (joined.empty() ? "" : " ") + word;
  return CaseName(joined);
}

// The name generator for parameters gtest can print (with a PrintTo of the
// test's own or a standard type): the case's index, then the printed value
// cleaned up ("3_vm_start"). The index keeps names unique when two values
// clean up to the same text.
struct PrintedCaseName {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return std::to_string(info.index) + "_" + CaseName(::testing::PrintToString(info.param));
  }
};

}  // namespace tovik::testsupport
