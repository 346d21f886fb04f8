// The seed image attached to domains of libvirt's test driver.

#include <gtest/gtest.h>
#include <libvirt/libvirt.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "libvirtclient/cloudinit/cloud_init.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/support/fixtures.h"

namespace tovik::libvirtclient {
namespace {

namespace fs = std::filesystem;

// Holds a connection to the test driver and a scratch folder for built images. Domains are looked
// up by name for each use, so a test sees their current definition.
class SeedAttachTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeLibvirt();
    connection_.reset(virConnectOpen(testing::NodeURI("vm_create_node.xml").c_str()));
    ASSERT_TRUE(connection_) << LastError().message();
    // The process id keeps test processes that run at the same time out of each other's folder.
    folder_ = fs::temp_directory_path() / ("tovik-test-attach-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  DomainPtr domain(const std::string& name) {
    return DomainPtr(virDomainLookupByName(connection_.get(), name.c_str()));
  }
  // The persistent definition (the node's domains are running).
  std::string xmlOf(const std::string& name) {
    // The plain XML of a running domain describes its live state, where a disk added only to the
    // persistent definition would not show.
    return TakeString(virDomainGetXMLDesc(domain(name).get(), VIR_DOMAIN_XML_INACTIVE));
  }

  ConnectPtr connection_;
  fs::path folder_;
};

TEST_F(SeedAttachTest, FreeDomainGetsHdcAndTheImageIsBuilt) {
  auto attached = createAndAttachCloudInitISO(connection_.get(), domain("no-disks").get(), "#cloud-config\n",
                                              "no-disks", folder_.string());
  ASSERT_TRUE(attached) << attached.error().message();
  // The file name is the domain name with "-cloudinit.iso" added, inside the given folder.
  std::string image = (folder_ / "no-disks-cloudinit.iso").string();
  EXPECT_TRUE(fs::exists(image));
  std::string xml = xmlOf("no-disks");
  EXPECT_NE(xml.find("<source file='" + image + "'/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<target dev='hdc' bus='ide'/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<readonly/>"), std::string::npos) << xml;
}

TEST_F(SeedAttachTest, HdcTakenGivesHdd) {
  auto attached = attachSeedImage(connection_.get(), domain("uses-hdc").get(), "/tmp/seed.iso");
  ASSERT_TRUE(attached) << attached.error().message();
  std::string xml = xmlOf("uses-hdc");
  // Source and target are matched as one piece of text, line break and indent included, which
  // proves that hdd belongs to the new disk and not to another one.
  EXPECT_NE(xml.find("<source file='/tmp/seed.iso'/>\n      <target dev='hdd' bus='ide'/>"), std::string::npos) << xml;
}

TEST_F(SeedAttachTest, BothTakenFailsAndLeavesTheDefinition) {
  std::string before = xmlOf("uses-hdc-hdd");
  auto attached = attachSeedImage(connection_.get(), domain("uses-hdc-hdd").get(), "/tmp/seed.iso");
  ASSERT_FALSE(attached);
  EXPECT_EQ(attached.error().message(), "no available IDE devices for cloud-init");
  // Comparing the whole XML shows that the failed call changed nothing at all.
  EXPECT_EQ(xmlOf("uses-hdc-hdd"), before);
}

TEST_F(SeedAttachTest, ReleasedDomainGivesTheGetXMLError) {
  // A domain that was undefined in between: its XML cannot be read.
  DomainPtr gone = domain("no-disks");
  // Undefining a running domain only makes it transient; destroying it then removes it, while the
  // handle still exists.
  ASSERT_EQ(virDomainUndefine(gone.get()), 0);
  ASSERT_EQ(virDomainDestroy(gone.get()), 0);
  auto attached = attachSeedImage(connection_.get(), gone.get(), "/tmp/seed.iso");
  ASSERT_FALSE(attached);
  // rfind from position 0 is a prefix test. The text stops before the domain number, which is
  // therefore left open.
  EXPECT_EQ(attached.error().message().rfind("failed to get domain XML: virError(Code=42, Domain=", 0), 0u)
      << attached.error().message();
}

}  // namespace
}  // namespace tovik::libvirtclient
