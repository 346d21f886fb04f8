#pragma once

#include <memory>
#include <string>

#include "libvirtclient/client.h"

namespace tovik::libvirtclient::testing {

// Absolute path of a file under tests/libvirtclient/testdata/.
std::string FixturePath(const std::string& name);
// The whole text of such a file.
std::string ReadFixture(const std::string& name);
// A test-driver URI over a node file of testdata/: private state per connection.
std::string NodeURI(const std::string& node_file);
// The client over such a node file; null (and a failure of the running test)
// when it does not open.
std::unique_ptr<Client> OpenNodeClient(const std::string& node_file, const std::string& iso_pool = "isos",
                                       const std::string& template_pool = "templates");

}  // namespace tovik::libvirtclient::testing
