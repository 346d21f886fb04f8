/*
 * Turns the name of a test data file into its path, its text, a test-driver URI or an open client.
 * FixturePath roots each name at the TOVIK_SOURCE_DIR macro, so the working directory does not
 * matter, and the other helpers build on it. A file that cannot be read throws, while a client
 * that cannot be opened is reported to the running test.
 */
#include "libvirtclient/support/fixtures.h"

#include <gtest/gtest.h>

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

std::unique_ptr<Client> OpenNodeClient(const std::string& node_file, const std::string& iso_pool,
                                       const std::string& template_pool) {
  auto client = NewClient(NodeURI(node_file), iso_pool, template_pool);
  // Non-fatal, so the caller goes on running and has to check for null.
  if (!client) ADD_FAILURE() << client.error().message();
  return client ? std::move(client).value() : nullptr;
}

}  // namespace tovik::libvirtclient::testing
