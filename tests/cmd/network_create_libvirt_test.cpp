// `tovik network create` with --subnet and --dhcp, in this process over
// libvirt's test driver: the network libvirt holds afterwards has the
// addresses the flags asked for.

#include <libvirt/libvirt.h>

#include <cstdlib>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "cmd/root.h"
#include "libvirtclient/client.h"
#include "libvirtclient/handles.h"

namespace tovik::cmd {
namespace {

constexpr const char* kDriverURI = "test:///default";  // one state per process: the tree and the checks share it

struct NetworkCommandRun {
  int exit_status = -1;
  std::string out;
  std::string err;
};

NetworkCommandRun runNetworkCommand(const std::vector<std::string>& words) {
  Connector connect = [](const ConnectTarget&) { return libvirtclient::NewClient(kDriverURI, "isos", "templates"); };
  std::ostringstream out;
  std::ostringstream err;
  std::streambuf* saved_out = std::cout.rdbuf(out.rdbuf());
  std::streambuf* saved_err = std::cerr.rdbuf(err.rdbuf());
  NetworkCommandRun ran;
  ran.exit_status = Run(words, connect);
  std::cout.rdbuf(saved_out);
  std::cerr.rdbuf(saved_err);
  ran.out = out.str();
  ran.err = err.str();
  return ran;
}

// "address netmask start-end" of the network's <ip>, "-" for no DHCP range.
std::string addressesOf(virConnectPtr connection, const std::string& name) {
  libvirtclient::NetworkPtr network(virNetworkLookupByName(connection, name.c_str()));
  if (!network) return "(no network " + name + ")";
  char* raw = virNetworkGetXMLDesc(network.get(), 0);
  pugi::xml_document document;
  document.load_string(raw);
  std::free(raw);  // NOLINT(cppcoreguidelines-no-malloc): libvirt's string
  const pugi::xml_node ip = document.child("network").child("ip");
  const pugi::xml_node range = ip.child("dhcp").child("range");
  std::string text = std::string(ip.attribute("address").value()) + " " + ip.attribute("netmask").value() + " ";
  text += range ? std::string(range.attribute("start").value()) + "-" + range.attribute("end").value() : "-";
  return text;
}

// The test driver's state lasts while a connection of the process is open:
// this one keeps it from command to command.
class NetworkCreateFlagsTest : public ::testing::Test {
 protected:
  libvirtclient::ConnectPtr connection_{virConnectOpen(kDriverURI)};
};

TEST_F(NetworkCreateFlagsTest, SubnetAndDHCPShapeTheNetwork) {
  const struct {
    std::vector<std::string> flags;
    const char* addresses;  // a regular expression
  } cases[] = {
      {{"--subnet", "10.20.0.0/16"}, R"(10\.20\.0\.1 255\.255\.0\.0 10\.20\.0\.10-10\.20\.255\.254)"},
      {{"--subnet", "172.16.5.0/24", "--dhcp=false"}, R"(172\.16\.5\.1 255\.255\.255\.0 -)"},
      {{"--subnet", "10.9.9.8/29"}, R"(10\.9\.9\.9 255\.255\.255\.248 10\.9\.9\.10-10\.9\.9\.14)"},
      // Without --subnet: the first free 192.168.N.0/24.
      {{"--dhcp=false"}, R"(192\.168\.(\d+)\.1 255\.255\.255\.0 -)"},
      {{}, R"(192\.168\.(\d+)\.1 255\.255\.255\.0 192\.168\.\1\.10-192\.168\.\1\.254)"},
  };
  int number = 0;
  for (const auto& test_case : cases) {
    const std::string name = "tovik-test-net" + std::to_string(number);
    std::vector<std::string> words{"network", "create", name, "--bridge", "tovik-br" + std::to_string(number++)};
    words.insert(words.end(), test_case.flags.begin(), test_case.flags.end());
    const NetworkCommandRun ran = runNetworkCommand(words);
    EXPECT_EQ(ran.exit_status, 0) << ran.err;
    EXPECT_EQ(ran.out, "Network '" + name + "' created successfully\n");
    const std::string addresses = addressesOf(connection_.get(), name);
    EXPECT_TRUE(std::regex_match(addresses, std::regex(test_case.addresses))) << name << ": " << addresses;
  }
}

TEST_F(NetworkCreateFlagsTest, ASubnetThatDoesNotParseCreatesNothing) {
  const struct {
    const char* subnet;
    const char* reason;
  } cases[] = {
      {"10.20.0.0", "use A.B.C.D/P"},
      {"10.20.0/16", "use A.B.C.D/P"},
      {"10.20.0.256/24", "use A.B.C.D/P"},
      {"10.20.0.0/+16", "use A.B.C.D/P"},
      {"10.20.0.0/31", "the prefix must be from 8 to 30"},
      {"10.0.0.0/7", "the prefix must be from 8 to 30"},
      {"10.20.0.1/24", "host bits are set"},
  };
  for (const auto& test_case : cases) {
    const NetworkCommandRun ran = runNetworkCommand(
        {"network", "create", "tovik-test-bad", "--bridge", "tovik-brx", "--subnet", test_case.subnet});
    EXPECT_EQ(ran.exit_status, 1) << test_case.subnet;
    EXPECT_NE(ran.err.find(" Failed to create network: invalid subnet " + std::string(test_case.subnet) + ": " +
                           test_case.reason + "\n"),
              std::string::npos)
        << ran.err;
    EXPECT_EQ(addressesOf(connection_.get(), "tovik-test-bad"), "(no network tovik-test-bad)");
  }
}

}  // namespace
}  // namespace tovik::cmd
