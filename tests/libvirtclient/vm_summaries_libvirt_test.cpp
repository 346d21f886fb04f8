/*
 * Lists the domains of XML-defined nodes on libvirt's test driver and compares the summaries with
 * a table of expected values and with libvirt's own listing over the same connection. Two cases
 * disturb the listing: one hands listVMSummaries a callback that removes domains midway, the other
 * closes the client first to get an error. The name comparisons hold because nothing changes the
 * domains between the two listings being compared.
 */
#include <gtest/gtest.h>
#include <libvirt/libvirt.h>

#include <map>
#include <string>
#include <vector>

#include "libvirtclient/client.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/support/fixtures.h"
#include "libvirtclient/vm_listing.h"

// Each listing pauses one second: these cases run few listings. The test
// driver's CPU time is the wall clock for every domain, so CPU use and CPU
// time are checked for shape here and for value in the unit tests.

namespace tovik::libvirtclient {
namespace {

using testing::NodeURI;

// A function that returns a value cannot use ASSERT, so a failure is recorded with its message and
// null is returned; the caller's ASSERT_TRUE(client) then ends the test.
std::unique_ptr<Client> openClient(const std::string& node_file) {
  auto client = NewClient(NodeURI(node_file), "isos", "templates");
  if (!client) ADD_FAILURE() << client.error().message();
  return client ? std::move(client).value() : nullptr;
}

// Domain names in the order libvirt lists them.
std::vector<std::string> listedNames(virConnectPtr connection) {
  virDomainPtr* domains = nullptr;
  // Flags of 0 set no filter, so shut-off domains are listed along with active ones. A failed call
  // returns -1 as the count.
  int count = virConnectListAllDomains(connection, &domains, 0);
  std::vector<std::string> names;
  // virDomainGetName returns text owned by the domain, so it is copied into the vector while the
  // handle is still alive.
  for (const DomainPtr& domain : AdoptList<DomainPtr>(domains, count))
    names.emplace_back(virDomainGetName(domain.get()));
  return names;
}

std::vector<std::string> namesOf(const std::vector<core::VM_Summary>& summaries) {
  std::vector<std::string> names;
  for (const auto& summary : summaries) names.push_back(summary.Name);
  return names;
}

struct Expected {
  std::string uuid;
  std::string state;
  std::uint64_t memory_kb;
  std::int64_t vcpus;
  std::string os;
};

TEST(GetVMSummaries, ListsEveryDomainInLibvirtOrderWithItsState) {
  auto client = openClient("domains_node.xml");
  ASSERT_TRUE(client);
  // Keyed by name for lookup; the map's own sorted order plays no part in the test. Memory is in
  // KiB: 786432 is 768 MiB. The "plain" row covers a domain whose XML gives no hint of the system,
  // which yields "Unknown".
  const std::map<std::string, Expected> expected = {
      {"web-ubuntu", {"6695eb01-f6a4-8304-79aa-97f2502e193f", "Running", 786432, 2, "Ubuntu"}},
      {"db-rhel", {"0b5a2c6e-3f0e-4d59-9d43-3c7b1b2d4c01", "Shutoff", 524288, 1, "CentOS/RHEL"}},
      {"desk-windows", {"9c1e3f3a-6b4d-4f0e-8a3b-2d1c0e9f8a02", "Paused", 2097152, 4, "Windows"}},
      {"plain", {"4f2b8d1c-7a6e-4c3b-9e1f-5a0d2c8b6e03", "Running", 262144, 1, "Unknown"}},
  };
  auto summaries = client->GetVMSummaries();
  ASSERT_TRUE(summaries) << summaries.error().message();
  // Comparing whole vectors checks order as well as content, and would also show a name listed
  // twice.
  EXPECT_EQ(namesOf(*summaries), listedNames(client->connection()));
  ASSERT_EQ(summaries->size(), expected.size());
  for (const core::VM_Summary& summary : *summaries) {
    // at() throws for a name missing from the table, so an unexpected domain fails the test
    // instead of being compared with blanks.
    const Expected& want = expected.at(summary.Name);
    EXPECT_EQ(summary.UUID, want.uuid) << summary.Name;
    EXPECT_EQ(summary.State, want.state) << summary.Name;
    EXPECT_EQ(summary.MemoryKB, want.memory_kb) << summary.Name;
    EXPECT_EQ(summary.VCPUs, want.vcpus) << summary.Name;
    EXPECT_EQ(summary.OSInfo, want.os) << summary.Name << ": the test driver has no agent, so the XML decides";
    // Without an address the field is unset, which differs from a list that is present but empty.
    EXPECT_FALSE(summary.IPAddresses.has_value()) << summary.Name;
    EXPECT_GE(summary.CPUPercent, 0) << summary.Name;
  }
}

TEST(GetVMSummaries, NoDomainsGivesAnEmptyList) {
  auto client = openClient("empty_node.xml");
  ASSERT_TRUE(client);
  auto summaries = client->GetVMSummaries();
  ASSERT_TRUE(summaries) << summaries.error().message();
  EXPECT_TRUE(summaries->empty());
}

TEST(GetVMSummaries, DomainUndefinedDuringThePauseIsLeftOut) {
  auto client = openClient("domains_node.xml");
  ASSERT_TRUE(client);
  // Handed to listVMSummaries to run in the middle of the listing. The ASSERT inside leaves just
  // this lambda, so the test goes on after it.
  auto removeDomains = [&client] {
    DomainPtr shut_off(virDomainLookupByName(client->connection(), "db-rhel"));
    DomainPtr running(virDomainLookupByName(client->connection(), "plain"));
    ASSERT_TRUE(shut_off && running);
    EXPECT_EQ(virDomainUndefine(shut_off.get()), 0);
    // Destroying a persistent domain stops it but keeps its definition, so "plain" needs the
    // undefine as well to vanish. "db-rhel" is already shut off, and undefining it is enough.
    EXPECT_EQ(virDomainDestroy(running.get()), 0);
    EXPECT_EQ(virDomainUndefine(running.get()), 0);
  };
  auto summaries = listVMSummaries(client->connection(), removeDomains);
  ASSERT_TRUE(summaries) << summaries.error().message();
  // listedNames runs after the removal, so both sides should hold the two domains left of four.
  EXPECT_EQ(namesOf(*summaries), listedNames(client->connection()));
  EXPECT_EQ(summaries->size(), 2u);
  for (const auto& summary : *summaries) EXPECT_TRUE(summary.Name != "db-rhel" && summary.Name != "plain");
}

TEST(GetVMSummaries, ListFailureIsWrapped) {
  auto client = openClient("empty_node.xml");
  ASSERT_TRUE(client);
  // The client object stays usable after Close, but its connection does not, which makes the next
  // listing fail.
  ASSERT_TRUE(client->Close());
  auto summaries = client->GetVMSummaries();
  ASSERT_FALSE(summaries);
  EXPECT_TRUE(summaries.error().message().starts_with("list domains: virError(Code=")) << summaries.error().message();
}

}  // namespace
}  // namespace tovik::libvirtclient
