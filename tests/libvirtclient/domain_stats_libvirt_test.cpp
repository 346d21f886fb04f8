// All-domain statistics on libvirt's test driver, which reports the state
// group only: the counters read 0 there (their values are checked against a
// real guest in the system suite).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "libvirtclient/client.h"
#include "libvirtclient/support/fixtures.h"

namespace tovik::libvirtclient {
namespace {

// Takes its argument by value, so the snapshot keeps its own order. Sorting both lists keeps these
// tests independent of the order in which libvirt returns domains.
std::vector<std::string> sorted(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  return values;
}

TEST(GetAllDomainStats, ActiveDomainsAndEveryDefinedUUID) {
  auto client = testing::OpenNodeClient("domains_node.xml");
  ASSERT_TRUE(client);
  auto snapshot = client->GetAllDomainStats();
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  std::vector<std::string> active;
  for (const DomainStats& stats : snapshot->active) {
    // Joining name and UUID checks that they belong to the same domain, which two separate lists
    // would not show. The sorted order then follows the names.
    active.push_back(stats.name + " " + stats.uuid);
    EXPECT_EQ(stats.block_read_bytes, 0u) << "the test driver reports no block group";
    EXPECT_EQ(stats.net_rx_bytes, 0u);
  }
  EXPECT_EQ(sorted(active), (std::vector<std::string>{"desk-windows 9c1e3f3a-6b4d-4f0e-8a3b-2d1c0e9f8a02",
                                                      "plain 4f2b8d1c-7a6e-4c3b-9e1f-5a0d2c8b6e03",
                                                      "web-ubuntu 6695eb01-f6a4-8304-79aa-97f2502e193f"}))
      << "running and paused, not shut off";
  // The defined list covers active and inactive domains alike: three of these UUIDs appear above,
  // and the one beginning 0b5a2c6e belongs to the domain that is shut off.
  EXPECT_EQ(sorted(snapshot->defined_uuids),
            (std::vector<std::string>{"0b5a2c6e-3f0e-4d59-9d43-3c7b1b2d4c01", "4f2b8d1c-7a6e-4c3b-9e1f-5a0d2c8b6e03",
                                      "6695eb01-f6a4-8304-79aa-97f2502e193f", "9c1e3f3a-6b4d-4f0e-8a3b-2d1c0e9f8a02"}));
}

TEST(GetAllDomainStats, EmptyNodeAndClosedClient) {
  auto client = testing::OpenNodeClient("empty_node.xml");
  ASSERT_TRUE(client);
  auto snapshot = client->GetAllDomainStats();
  // A node without domains is a success with two empty lists. After Close the same call must fail
  // instead, so that callers can tell "no domains" from "no connection".
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  EXPECT_TRUE(snapshot->active.empty());
  EXPECT_TRUE(snapshot->defined_uuids.empty());
  ASSERT_TRUE(client->Close());
  auto closed = client->GetAllDomainStats();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind(), core::ErrorKind::kUnavailable) << closed.error().message();
}

}  // namespace
}  // namespace tovik::libvirtclient
