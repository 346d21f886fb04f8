#pragma once

#include <string>

namespace tovik::libvirtclient::testing {

// Absolute path of a file under tests/libvirtclient/testdata/.
std::string FixturePath(const std::string& name);
// The whole text of such a file.
std::string ReadFixture(const std::string& name);
// A test-driver URI over a node file of testdata/: private state per connection.
std::string NodeURI(const std::string& node_file);

}  // namespace tovik::libvirtclient::testing
