/*
 * Checks host status and host resources through a client opened on libvirt's test driver. Domains
 * and pools come from a node file, while the storage sizes are those of the real file systems of
 * the machine running the tests. Expected values are therefore either fixed by the node file or
 * worked out again here with statfs and direct libvirt calls on the client's own connection.
 */
#include <gtest/gtest.h>
#include <libvirt/libvirt.h>
#include <sys/vfs.h>

#include <set>
#include <string>
#include <vector>

#include "libvirtclient/client.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/support/fixtures.h"

namespace tovik::libvirtclient {
namespace {

using testing::NodeURI;

// Callers have to check the pointer before using it.
std::unique_ptr<Client> openHost() { return testing::OpenNodeClient("host_node.xml"); }

using Checks = std::vector<std::pair<std::string, std::string>>;

// Keeps just type and message, so that entries can be compared as pairs.
Checks flatten(const std::vector<core::HealthCheck>& checks) {
  Checks flat;
  for (const auto& check : checks) flat.emplace_back(check.Type, check.Message);
  return flat;
}

TEST(GetHostStatus, CountsDomainsAndReportsTheCrashedOne) {
  auto client = openHost();
  ASSERT_TRUE(client);
  auto status = client->GetHostStatus();
  ASSERT_TRUE(status) << status.error().message();
  // The three counts below add up to this total, 2 + 1 + 3; the crashed domain is one of the three
  // shut off.
  EXPECT_EQ(status->TotalVMs, 6);
  EXPECT_EQ(status->RunningVMs, 2);
  EXPECT_EQ(status->PausedVMs, 1);
  EXPECT_EQ(status->ShutOffVMs, 3);
  // The expected number comes from the headers this test was compiled with, so the libvirt release
  // in use has to match them.
  EXPECT_EQ(status->HypervisorVersion, std::to_string(LIBVIR_VERSION_NUMBER));
  EXPECT_FALSE(status->Hostname.empty());
  EXPECT_NE(status->Hostname, "unknown");
  Checks checks = flatten(status->HealthChecks);
  // A lower bound and not an exact size, because a full disk on the test machine can add a storage
  // entry at the end.
  ASSERT_GE(checks.size(), 2u);
  EXPECT_EQ(checks[0],
            (std::pair<std::string, std::string>{"info", "System status: 3/6 VMs active, 0 storage pools inactive"}));
  EXPECT_EQ(checks[1], (std::pair<std::string, std::string>{"error", "VM 'web' is in a crashed state"}));
}

TEST(GetHostStatus, InactivePoolIsAWarning) {
  auto client = openHost();
  ASSERT_TRUE(client);
  StoragePoolPtr pool(virStoragePoolLookupByName(client->connection(), "usr-lib-pool"));
  ASSERT_TRUE(pool);
  // Destroying a pool stops it but keeps its definition, so it is still there to be reported as
  // inactive. The call goes through the client's own connection, so the client sees the change.
  ASSERT_EQ(virStoragePoolDestroy(pool.get()), 0);
  auto status = client->GetHostStatus();
  ASSERT_TRUE(status) << status.error().message();
  Checks checks = flatten(status->HealthChecks);
  ASSERT_GE(checks.size(), 3u);
  EXPECT_EQ(checks[0].second, "System status: 3/6 VMs active, 1 storage pools inactive");
  EXPECT_EQ(checks[1].second, "VM 'web' is in a crashed state");
  EXPECT_EQ(checks[2], (std::pair<std::string, std::string>{"warning", "Storage pool 'usr-lib-pool' is inactive"}));
}

TEST(GetHostStatus, NominalWithoutProblems) {
  auto client = NewClient(NodeURI("empty_node.xml"), "isos", "templates");
  ASSERT_TRUE(client) << client.error().message();
  auto status = (*client)->GetHostStatus();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->TotalVMs, 0);
  auto resources = (*client)->GetHostResources();
  ASSERT_TRUE(resources);
  // A total of zero is treated as 0%, which avoids dividing by zero.
  double percent = resources->StorageTotalB == 0 ? 0.0
                                                 : static_cast<double>(resources->StorageUsedB) /
                                                       static_cast<double>(resources->StorageTotalB) * 100.0;
  // Uses the same strict limit as the health check: above 85% a storage entry would join the list
  // and the nominal text could not appear.
  if (percent > 85.0) GTEST_SKIP() << "this host's disk is too full for the nominal case";
  EXPECT_EQ(flatten(status->HealthChecks), (Checks{{"info", "All systems nominal"}}));
}

// Works out the expected storage total independently of the client. Paths on one file system share
// an fsid and are counted once; a path that statfs cannot read, such as a folder that does not
// exist, is skipped.
std::uint64_t fileSystemSizes(const std::vector<std::string>& paths) {
  std::set<std::pair<int, int>> seen;
  std::uint64_t total = 0;
  for (const std::string& path : paths) {
    struct statfs figures {};
    if (statfs(path.c_str(), &figures) != 0) continue;
    // insert reports in second whether the pair is new, so the size is added just for the first
    // path of each file system.
    if (seen.insert({figures.f_fsid.__val[0], figures.f_fsid.__val[1]}).second) {
      // The block count is widened before the multiplication, so the product is computed in 64
      // bits.
      total += static_cast<std::uint64_t>(figures.f_blocks) * figures.f_bsize;
    }
  }
  return total;
}

TEST(GetHostResources, NodeMemoryStorageAndInterfaces) {
  auto client = openHost();
  ASSERT_TRUE(client);
  auto resources = client->GetHostResources();
  ASSERT_TRUE(resources) << resources.error().message();
  virNodeInfo node{};
  ASSERT_EQ(virNodeGetInfo(client->connection(), &node), 0);
  // Both figures are in KiB, the unit of virNodeInfo's memory field, so no conversion is needed.
  EXPECT_EQ(resources->TotalMemoryKB, node.memory);
  EXPECT_EQ(resources->CPUCores, node.cpus);
  EXPECT_GT(resources->FreeMemoryKB, 0u);
  EXPECT_LE(resources->FreeMemoryKB, resources->TotalMemoryKB);
  EXPECT_EQ(resources->ActiveInterfaces, 4);
  // /usr and /usr/lib share one file system: its size counts once.
  EXPECT_EQ(resources->StorageTotalB, fileSystemSizes({"/usr", "/usr/lib", kManagedPoolPath}));
}

// Creates a volume between two readings. The difference can equal the pool's whole allocation only
// if the pool had none before, so the node file must leave usr-pool without allocated volumes.
TEST(GetHostResources, AllocationsOfEveryPoolCount) {
  auto client = openHost();
  ASSERT_TRUE(client);
  auto before = client->GetHostResources();
  ASSERT_TRUE(before);
  StoragePoolPtr pool(virStoragePoolLookupByName(client->connection(), "usr-pool"));
  ASSERT_TRUE(pool);
  const char* volume_xml =
      "<volume><name>v.img</name><capacity unit='bytes'>4096</capacity>"
      "<allocation unit='bytes'>4096</allocation></volume>";
  StorageVolPtr volume(virStorageVolCreateXML(pool.get(), volume_xml, 0));
  ASSERT_TRUE(volume);
  virStoragePoolInfo info{};
  ASSERT_EQ(virStoragePoolGetInfo(pool.get(), &info), 0);
  auto after = client->GetHostResources();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->StorageUsedB - before->StorageUsedB, info.allocation);
  // Without this, a driver that reported no allocation at all would satisfy the comparison above
  // as 0 == 0.
  EXPECT_GT(info.allocation, 0u);
}

}  // namespace
}  // namespace tovik::libvirtclient
