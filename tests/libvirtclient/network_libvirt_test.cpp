#include <gtest/gtest.h>
#include <libvirt/libvirt.h>

#include <string>
#include <vector>

#include "libvirtclient/client.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/support/fixtures.h"

namespace tovik::libvirtclient {
namespace {

using testing::NodeURI;

class Networks : public ::testing::Test {
 protected:
  // A fatal failure here keeps gtest from running the test body, so the bodies may use client()
  // without a null check.
  void SetUp() override {
    auto client = NewClient(NodeURI("networks_node.xml"), "isos", "templates");
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::move(client).value();
  }

  Client& client() { return *client_; }

  NetworkPtr lookup(const std::string& name) {
    // Uses the client's connection because that is where the networks made by a test exist. An
    // empty handle means that the lookup failed, which the delete test takes as proof of removal.
    return NetworkPtr(virNetworkLookupByName(client_->connection(), name.c_str()));
  }

  // Returns 1 for active and 0 for inactive, with -1 for a network that is not found, so expecting
  // 0 also proves that a stopped network is still defined.
  int active(const std::string& name) {
    NetworkPtr network = lookup(name);
    return network ? virNetworkIsActive(network.get()) : -1;
  }

  std::string xmlOf(const std::string& name) {
    NetworkPtr network = lookup(name);
    return network ? TakeString(virNetworkGetXMLDesc(network.get(), 0)) : "";
  }

  // Stops the network but leaves a persistent one defined. The assertions only leave this helper,
  // not the calling test.
  void destroy(const std::string& name) {
    NetworkPtr network = lookup(name);
    ASSERT_TRUE(network);
    ASSERT_EQ(virNetworkDestroy(network.get()), 0);
  }

 private:
  std::unique_ptr<Client> client_;
};

TEST_F(Networks, ListsEveryNetworkWithItsFields) {
  // Leaves one active and one inactive network, so the size of 2 shows that stopped networks are
  // listed too.
  destroy("tovik-c");
  auto networks = client().GetNetworks();
  ASSERT_TRUE(networks) << networks.error().message();
  ASSERT_EQ(networks->size(), 2u);
  // Picks the entries by name, so the test does not depend on the order of the list.
  const core::Network& first = (*networks)[0].Name == "tovik-a" ? (*networks)[0] : (*networks)[1];
  const core::Network& second = (*networks)[0].Name == "tovik-a" ? (*networks)[1] : (*networks)[0];
  EXPECT_EQ(first.Name, "tovik-a");
  EXPECT_EQ(first.UUID, "6b8a2f0e-1c3d-4e5f-8a9b-0c1d2e3f4a01");
  EXPECT_TRUE(first.IsActive);
  EXPECT_TRUE(first.IsPersistent);
  EXPECT_EQ(first.Bridge, "br-a");
  EXPECT_EQ(second.Name, "tovik-c");
  EXPECT_FALSE(second.IsActive);
}

TEST_F(Networks, CreateTakesTheFirstFreeNumberAndStartsTheNetwork) {
  Status created = client().CreateNetwork("lab", "br-lab");
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(active("lab"), 1);
  std::string xml = xmlOf("lab");
  // These strings follow libvirt's own output with its single quotes, since the text is read back
  // from libvirt.
  EXPECT_NE(xml.find("<ip address='192.168.101.1' netmask='255.255.255.0'>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<range start='192.168.101.10' end='192.168.101.254'/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<forward mode='nat'/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<bridge name='br-lab' stp='on' delay='0'/>"), std::string::npos) << xml;
  NetworkPtr network = lookup("lab");
  int autostart = 0;
  ASSERT_EQ(virNetworkGetAutostart(network.get(), &autostart), 0);
  EXPECT_EQ(autostart, 1);
  EXPECT_EQ(virNetworkIsPersistent(network.get()), 1);
  ASSERT_TRUE(client().CreateNetwork("lab2", "br-lab2"));
  // The node already uses 100 and 102. The first network took 101, so the second must skip 102 and
  // land on 103.
  EXPECT_NE(xmlOf("lab2").find("192.168.103.1"), std::string::npos);
}

TEST_F(Networks, NamesAndBridgesAreTextNotMarkup) {
  // Pasted in raw, the < and & would break the XML document. Reading both values back covers the
  // writing and the parsing side.
  Status created = client().CreateNetwork("a<b&c", "br'x");
  ASSERT_TRUE(created) << created.error().message();
  auto networks = client().GetNetworks();
  ASSERT_TRUE(networks);
  bool found = false;
  for (const core::Network& network : *networks) {
    if (network.Name != "a<b&c") continue;
    found = true;
    EXPECT_EQ(network.Bridge, "br'x");
  }
  EXPECT_TRUE(found);
}

TEST_F(Networks, DuplicateNameIsRefusedBeforeLibvirtIsAsked) {
  Status created = client().CreateNetwork("tovik-a", "br-other");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(), "a network named tovik-a already exists");
  EXPECT_EQ(created.error().kind(), core::ErrorKind::kConflict);
  EXPECT_NE(xmlOf("tovik-a").find("192.168.100.1"), std::string::npos) << "the existing network was changed";
}

TEST_F(Networks, StartStopAndRestartFollowTheState) {
  ASSERT_TRUE(client().UpdateNetwork("tovik-a", NetworkAction::kStart));  // active: nothing to do
  EXPECT_EQ(active("tovik-a"), 1);
  ASSERT_TRUE(client().UpdateNetwork("tovik-a", NetworkAction::kStop));
  EXPECT_EQ(active("tovik-a"), 0);
  ASSERT_TRUE(client().UpdateNetwork("tovik-a", NetworkAction::kStop));  // inactive: nothing to do
  EXPECT_EQ(active("tovik-a"), 0);
  ASSERT_TRUE(client().UpdateNetwork("tovik-a", NetworkAction::kRestart));  // inactive: just starts
  EXPECT_EQ(active("tovik-a"), 1);
  ASSERT_TRUE(client().UpdateNetwork("tovik-a", NetworkAction::kRestart));
  EXPECT_EQ(active("tovik-a"), 1);
  ASSERT_TRUE(client().UpdateNetwork("tovik-a", NetworkAction::kStart));
  EXPECT_EQ(active("tovik-a"), 1);
}

TEST(NetworkActions, OnlyTheExactNamesParse) {
  EXPECT_EQ(ParseNetworkAction("start"), NetworkAction::kStart);
  EXPECT_EQ(ParseNetworkAction("stop"), NetworkAction::kStop);
  EXPECT_EQ(ParseNetworkAction("restart"), NetworkAction::kRestart);
  for (const char* action : {"Start", "STOP", "", "restart ", "delete"}) {
    EXPECT_FALSE(ParseNetworkAction(action)) << action;
  }
}

TEST_F(Networks, UnknownNetworkComesBeforeTheAction) {
  const std::string expected =
      "failed to lookup network 'missing': virError(Code=43, Domain=12, Message='Network not found: no network "
      "with matching name 'missing'')";
  Status updated = client().UpdateNetwork("missing", NetworkAction::kStart);
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().message(), expected);
  Status deleted = client().DeleteNetwork("missing");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message(), expected);
}

TEST_F(Networks, DeleteStopsAnActiveNetworkFirst) {
  // The two deletions cover both states: tovik-a is still active, while tovik-c is stopped
  // beforehand and must not be stopped again.
  ASSERT_TRUE(client().DeleteNetwork("tovik-a"));
  EXPECT_FALSE(lookup("tovik-a"));
  destroy("tovik-c");
  ASSERT_TRUE(client().DeleteNetwork("tovik-c"));
  EXPECT_FALSE(lookup("tovik-c"));
  auto networks = client().GetNetworks();
  ASSERT_TRUE(networks);
  EXPECT_TRUE(networks->empty());
}

TEST(NetworksEmpty, EmptyListAndTheFirstNumber) {
  auto client = NewClient(NodeURI("empty_node.xml"), "isos", "templates");
  ASSERT_TRUE(client) << client.error().message();
  auto networks = (*client)->GetNetworks();
  ASSERT_TRUE(networks) << networks.error().message();
  EXPECT_TRUE(networks->empty());
  // With no networks defined the search begins at 100, and an empty bridge name is accepted.
  ASSERT_TRUE((*client)->CreateNetwork("first", ""));
  NetworkPtr network(virNetworkLookupByName((*client)->connection(), "first"));
  ASSERT_TRUE(network);
  EXPECT_NE(TakeString(virNetworkGetXMLDesc(network.get(), 0)).find("192.168.100.1"), std::string::npos);
}

}  // namespace
}  // namespace tovik::libvirtclient
