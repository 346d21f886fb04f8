/*
 * Runs the client against libvirt's test driver, whose nodes are described by XML files, so no
 * hypervisor is needed. Each test opens a client of its own on a node file, acts through the
 * client, and checks the outcome either in the client's results or by asking libvirt directly over
 * the same connection. The failure tests pin the error text, and some also its context, kind and
 * code, so a change of wording in the client shows up here.
 */
#include <gtest/gtest.h>
#include <libvirt/libvirt.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "libvirtclient/client.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/managed_pool.h"
#include "libvirtclient/support/fixtures.h"

namespace tovik::libvirtclient {
namespace {

// The pool names default to "isos" and "templates"; a test passes others to ask for pools that the
// node lacks.
std::unique_ptr<Client> openClient(const std::string& node_file, const std::string& isos = "isos",
                                   const std::string& templates = "templates") {
  return testing::OpenNodeClient(node_file, isos, templates);
}

// The lookup gives null when the pool is absent, so callers assert on the result before they use
// it.
StoragePoolPtr managedPool(Client& client) {
  return StoragePoolPtr(virStoragePoolLookupByName(client.connection(), kManagedPoolName));
}

TEST(NewClient, DefinesStartsAndAutostartsTheManagedPool) {
  auto client = openClient("empty_node.xml");
  ASSERT_TRUE(client);
  StoragePoolPtr pool = managedPool(*client);
  ASSERT_TRUE(pool) << "managed pool missing";
  // Starts at 0, so the 1 expected below can only come from libvirt.
  int autostart = 0;
  ASSERT_EQ(virStoragePoolGetAutostart(pool.get(), &autostart), 0);
  EXPECT_EQ(autostart, 1);
  EXPECT_EQ(virStoragePoolIsActive(pool.get()), 1);
  EXPECT_EQ(virStoragePoolIsPersistent(pool.get()), 1);
  std::string xml = TakeString(virStoragePoolGetXMLDesc(pool.get(), 0));
  EXPECT_NE(xml.find("<pool type='dir'>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<path>/var/lib/tovik/images</path>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<mode>0755</mode>"), std::string::npos) << xml;
  EXPECT_TRUE(std::filesystem::is_directory(kManagedPoolPath));
}

TEST(NewClient, StartsTheExistingPoolWhenItIsInactive) {
  auto client = openClient("empty_node.xml");
  ASSERT_TRUE(client);
  StoragePoolPtr pool = managedPool(*client);
  ASSERT_TRUE(pool);
  // In libvirt, destroying a pool only stops it. The persistent definition remains, so the handle
  // stays usable and EnsureManagedPool has an inactive pool to find.
  ASSERT_EQ(virStoragePoolDestroy(pool.get()), 0);
  ASSERT_EQ(virStoragePoolIsActive(pool.get()), 0);
  Status again = EnsureManagedPool(client->connection());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(virStoragePoolIsActive(pool.get()), 1);
  // libvirt counts active pools and inactive defined ones separately; only the sum shows that a
  // single pool exists.
  int pools =
      virConnectNumOfStoragePools(client->connection()) + virConnectNumOfDefinedStoragePools(client->connection());
  EXPECT_EQ(pools, 1) << "the pool was defined a second time";
}

TEST(NewClient, ConnectFailureIsWrapped) {
  // The URI names a node file that does not exist, so opening the connection itself fails.
  auto client = NewClient("test:///no/such/node.xml", "isos", "templates");
  ASSERT_FALSE(client);
  EXPECT_TRUE(client.error().message().starts_with("libvirt connect: virError(Code=")) << client.error().message();
  EXPECT_NE(client.error().code(), 0);
}

TEST(Client, CloseIsSafeToRepeat) {
  auto client = openClient("empty_node.xml");
  ASSERT_TRUE(client);
  // The first call leaves a null connection, and the second must still report success on it.
  Status first = client->Close();
  EXPECT_TRUE(first) << first.error().message();
  EXPECT_EQ(client->connection(), nullptr);
  EXPECT_TRUE(client->Close());
}

TEST(Client, OpenConsoleLooksTheDomainUpByExactName) {
  auto client = openClient("domains_node.xml");
  ASSERT_TRUE(client);
  // The node has a domain "plain", so "PLAIN" fails only if the lookup respects case.
  for (const char* name : {"nothere", "PLAIN"}) {
    auto missing = client->OpenConsole(name);
    ASSERT_FALSE(missing) << name;
    EXPECT_TRUE(missing.error().message().starts_with("failed to lookup domain: virError(Code=42, Domain=12, "))
        << missing.error().message();
    EXPECT_EQ(missing.error().context(), kLookupDomainContext);
    EXPECT_EQ(missing.error().kind(), core::ErrorKind::kNotFound);
    EXPECT_EQ(missing.error().code(), VIR_ERR_NO_DOMAIN);
  }
}

TEST(Client, OpenConsoleOfAFoundDomainFailsAtTheOpeningStep) {
  // The test driver has no consoles: the failure comes after the lookup and
  // the stream, from virDomainOpenConsole itself.
  auto client = openClient("domains_node.xml");
  ASSERT_TRUE(client);
  auto console = client->OpenConsole("plain");
  ASSERT_FALSE(console);
  // The context tells this step from the lookup, which reports kLookupDomainContext.
  EXPECT_EQ(console.error().context(), kOpenConsoleContext);
  EXPECT_TRUE(console.error().message().starts_with("failed to open console: virError(Code="))
      << console.error().message();
  EXPECT_TRUE(console.error().cause().starts_with("virError(Code=")) << console.error().message();
}

TEST(Client, ActivityLogKeepsTheLastFiftyEvents) {
  auto client = openClient("empty_node.xml");
  ASSERT_TRUE(client);
  EXPECT_TRUE(client->GetActivity().empty());
  // Adds one event more than the log keeps: vm-1 drops out, and vm-2 to vm-51 remain, oldest
  // first.
  for (int i = 1; i <= 51; ++i) client->activity().Add("VM Started", "vm-" + std::to_string(i), "Success", "m");
  auto events = client->GetActivity();
  ASSERT_EQ(events.size(), 50u);
  EXPECT_EQ(events.front().Target, "vm-2");
  EXPECT_EQ(events.back().Target, "vm-51");
}

// One pool to list and the images expected from it, in the order of their names.
struct ImageListCase {
  std::string label;
  bool isos;  // GetISOs, else GetTemplates
  std::vector<core::Image> images;
};

TEST(Client, ListsTheVolumesOfTheNamedPoolsAsImages) {
  auto client = openClient("image_pools_node.xml");
  ASSERT_TRUE(client);
  const std::vector<ImageListCase> cases = {
      {"isos",
       true,
       {{"WIN11.ISO", "WIN11.ISO", "isos", "/srv/isos/WIN11.ISO", 5820000256, "iso"},
        {"debian-12.iso", "debian-12.iso", "isos", "/srv/isos/debian-12.iso", 657457152, "iso"}}},
      {"templates",
       false,
       {{"jammy.qcow2", "jammy.qcow2", "templates", "/srv/templates/jammy.qcow2", 2147483648, "template"}}},
  };
  for (const ImageListCase& c : cases) {
    auto images = c.isos ? client->GetISOs() : client->GetTemplates();
    ASSERT_TRUE(images) << c.label << ": " << images.error().message();
    ASSERT_EQ(images->size(), c.images.size()) << c.label;
    // Sorting removes any dependence on the order in which libvirt lists volumes. The comparison
    // is by bytes, so "WIN11.ISO" comes before "debian-12.iso", and the expected lists must keep
    // that order too.
    std::sort(images->begin(), images->end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
    for (std::size_t i = 0; i < c.images.size(); ++i) {
      const core::Image& got = (*images)[i];
      const core::Image& want = c.images[i];
      EXPECT_EQ(got.ID, want.ID) << c.label;
      EXPECT_EQ(got.Name, want.Name) << c.label;
      EXPECT_EQ(got.Pool, want.Pool) << c.label;
      EXPECT_EQ(got.Path, want.Path) << c.label;
      EXPECT_EQ(got.SizeB, want.SizeB) << c.label;
      EXPECT_EQ(got.Type, want.Type) << c.label;
    }
  }
}

TEST(Client, MissingImagePoolIsWrapped) {
  auto client = openClient("image_pools_node.xml", "no-isos", "no-templates");
  ASSERT_TRUE(client);
  // The client opens although neither pool exists; the missing pool is reported only when its
  // images are asked for.
  const std::vector<std::pair<Result<std::vector<core::Image>>, std::string>> cases = {
      {client->GetISOs(), "no-isos"},
      {client->GetTemplates(), "no-templates"},
  };
  for (const auto& [images, name] : cases) {
    ASSERT_FALSE(images) << name;
    // The whole message is compared, so it must carry both the "lookup pool" prefix and libvirt's
    // own text with the pool name.
    EXPECT_EQ(images.error().message(),
              "lookup pool: virError(Code=49, Domain=12, Message='Storage pool not found: no storage pool with "
              "matching name '" +
                  name + "'')");
  }
}

}  // namespace
}  // namespace tovik::libvirtclient
