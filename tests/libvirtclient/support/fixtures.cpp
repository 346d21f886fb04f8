#include "libvirtclient/support/fixtures.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tovik::libvirtclient::testing {

std::string FixturePath(const std::string& name) {
  return std::string(TOVIK_SOURCE_DIR) + "/tests/libvirtclient/testdata/" + name;
}

std::string ReadFixture(const std::string& name) {
  std::ifstream file(FixturePath(name), std::ios::binary);
  if (!file) throw std::runtime_error("missing fixture " + name);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string NodeURI(const std::string& node_file) { return "test://" + FixturePath(node_file); }

}  // namespace tovik::libvirtclient::testing
