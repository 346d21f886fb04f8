// Disks and NICs attached through the client to tiny test guests on the real
// qemu:///system daemon. Domains are tovik-test-* (removed by TestDomain);
// the network is tovik-test-net-<pid>-0 and is removed even when a test fails.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "libvirtclient/client.h"
#include "support/guest_agent.h"
#include "support/host_program.h"
#include "support/slowdown.h"
#include "support/system_environment.h"
#include "support/test_domain.h"

namespace tovik::testsupport {
namespace {

namespace fs = std::filesystem;

// Attaches disks and network cards to throw-away guests through the client under test, then reads
// the result back from libvirt on a separate path: the domain XML, live or persistent, and the
// client's activity log. The fixture makes one network per test, and each test defines its own
// guest. Whether the guest is started before or after the attach decides which of the two
// definitions should change, so that order is the point of each test. The XML checks are plain
// text searches and depend on libvirt's own quoting and attribute order.
std::string uuidOf(virDomainPtr domain) {
  char uuid[VIR_UUID_STRING_BUFLEN] = {};
  virDomainGetUUIDString(domain, uuid);
  return uuid;
}

std::string xmlOf(virDomainPtr domain, unsigned int flags) {
  return libvirtclient::TakeString(virDomainGetXMLDesc(domain, flags));
}

// The search resumes one character after each hit, so overlapping matches count: "aa" in "aaa"
// gives 2.
std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class DevicesSystemTest : public SystemClientTest {
 protected:
  void SetUp() override {
    SystemClientTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    network_ = "tovik-test-net-" + std::to_string(getpid()) + "-0";  // leftovers go with the network tests
    // The second name is 8 letters and signs plus at most 6 digits, so 14 characters, within the
    // 15 that Linux allows for an interface name. Process 1234567 gives tovik-dv234567.
    libvirtclient::Status created = client().CreateNetwork(network_, "tovik-dv" + std::to_string(getpid() % 1000000));
    ASSERT_TRUE(created) << created.error().message();
  }

  // GoogleTest also runs this after a failed or skipped SetUp, hence the check for a client. The
  // result is dropped because the network may never have been made.
  void TearDown() override {
    if (hasClient()) (void)client().DeleteNetwork(network_);
  }

  const std::string& network() const { return network_; }

  // ASSERT macros need a void function, so a failed definition is thrown instead; GoogleTest
  // reports the exception as a failure of the test.
  TestDomain defineDomain(const std::string& purpose) {
    auto domain = TestDomain::Define(connection(), {.purpose = purpose, .direct_kernel_boot = true});
    if (!domain) throw std::runtime_error(domain.error().message());
    return std::move(domain).value();
  }

  fs::path qcow2File(const TestDomain& domain, const std::string& name) {
    fs::path path = domain.directory() / name;
    EXPECT_EQ(RunProgram({"qemu-img", "create", "-q", "-f", "qcow2", path.string(), "16M"}), 0);
    return path;
  }

 private:
  std::string network_;
};

TEST_F(DevicesSystemTest, NICOnAShutOffVMChangesThePersistentDefinition) {
  TestDomain domain = defineDomain("dev-nic-off");
  // Starting from zero interfaces proves that the one counted below came from the attach.
  ASSERT_EQ(countOf(xmlOf(domain.get(), VIR_DOMAIN_XML_INACTIVE), "<interface "), 0u);
  libvirtclient::Status attached = client().AttachNetworkInterfaceToVM(uuidOf(domain.get()), network(), "virtio");
  ASSERT_TRUE(attached) << attached.error().message();
  std::string xml = xmlOf(domain.get(), VIR_DOMAIN_XML_INACTIVE);
  EXPECT_EQ(countOf(xml, "<interface type='network'>"), 1u) << xml;
  EXPECT_NE(xml.find("<source network='" + network() + "'/>"), std::string::npos) << xml;
  ASSERT_TRUE(domain.Start());
  // The closing "/>" is left out of this search, since the XML of a running guest can carry more
  // attributes after the network name.
  EXPECT_NE(xmlOf(domain.get(), 0).find("<source network='" + network() + "'"), std::string::npos);
  auto events = client().GetActivity();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Message, "Network interface attached to " + network() + " (network)");
}

TEST_F(DevicesSystemTest, NICOnARunningVMChangesOnlyTheLiveDomain) {
  TestDomain domain = defineDomain("dev-nic-live");
  ASSERT_TRUE(domain.Start());
  libvirtclient::Status attached = client().AttachNetworkInterfaceToVM(uuidOf(domain.get()), network(), "virtio");
  ASSERT_TRUE(attached) << attached.error().message();
  EXPECT_EQ(countOf(xmlOf(domain.get(), 0), "<interface type='network'>"), 1u);
  // The persistent definition must stay without a card, so the attached one is gone after the next
  // shutdown.
  EXPECT_EQ(countOf(xmlOf(domain.get(), VIR_DOMAIN_XML_INACTIVE), "<interface "), 0u);
}

TEST_F(DevicesSystemTest, FileDiskOnARunningVM) {
  TestDomain domain = defineDomain("dev-disk");
  ASSERT_TRUE(domain.Start());
  fs::path disk = qcow2File(domain, "data.qcow2");
  libvirtclient::Status attached = client().AttachDiskToVM(uuidOf(domain.get()), disk.string(), "vdb");
  ASSERT_TRUE(attached) << attached.error().message();
  std::string live = xmlOf(domain.get(), 0);
  EXPECT_NE(live.find("<source file='" + disk.string() + "'"), std::string::npos) << live;
  EXPECT_NE(live.find("<target dev='vdb' bus='virtio'/>"), std::string::npos) << live;
  EXPECT_EQ(xmlOf(domain.get(), VIR_DOMAIN_XML_INACTIVE).find(disk.string()), std::string::npos);
  auto events = client().GetActivity();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Action, "Disk Attached");
  EXPECT_EQ(events[0].Target, domain.name());
  EXPECT_EQ(events[0].Message, "Disk " + disk.string() + " attached as vdb");
}

TEST_F(DevicesSystemTest, DiskOnAShutOffVMFails) {
  TestDomain domain = defineDomain("dev-disk-off");
  // The image really exists, so a missing file cannot be the cause of the expected failure.
  fs::path disk = qcow2File(domain, "data.qcow2");
  libvirtclient::Status attached = client().AttachDiskToVM(uuidOf(domain.get()), disk.string(), "vdb");
  ASSERT_FALSE(attached);
  EXPECT_TRUE(attached.error().message().starts_with("failed to attach disk: virError(Code="))
      << attached.error().message();
  // A failed attach must leave no entry in the activity log.
  EXPECT_TRUE(client().GetActivity().empty());
}

TEST_F(DevicesSystemTest, QuoteInAVolumePathStaysInTheFileName) {
  TestDomain domain = defineDomain("dev-disk-quote");
  ASSERT_TRUE(domain.Start());
  // Put unescaped between double quotes in XML, this name would end the attribute after x and add
  // device="cdrom" as a second one.
  fs::path disk = qcow2File(domain, "x\" device=\"cdrom.qcow2");
  libvirtclient::Status attached = client().AttachDiskToVM(uuidOf(domain.get()), disk.string(), "vdc");
  ASSERT_TRUE(attached) << attached.error().message();
  std::string live = xmlOf(domain.get(), 0);
  // libvirt prints attributes in single quotes, so this form would appear if the name had turned
  // into an attribute. The next check finds the same text as part of the path, with its quotes
  // escaped.
  EXPECT_EQ(countOf(live, "device='cdrom'"), 0u) << live;
  EXPECT_NE(live.find("<source file='" + domain.directory().string() + "/x&quot; device=&quot;cdrom.qcow2'"),
            std::string::npos)
      << live;
}

// The live XML without the device once the guest has let it go (hot-unplug
// finishes in the guest's own time); bounded.
bool liveXMLLoses(virDomainPtr domain, const std::string& part) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (xmlOf(domain, 0).find(part) == std::string::npos) return true;
    usleep(200 * 1000);
  }
  return false;
}

std::string firstMAC(const std::string& xml) {
  std::size_t at = xml.find("<mac address='");
  return at == std::string::npos ? "" : xml.substr(at + 14, 17);
}

TEST_F(DevicesSystemTest, DetachFromARunningVMLeavesTheLiveDomainAndTheDefinition) {
  TestDomain domain = defineDomain("dev-detach");
  std::string uuid = uuidOf(domain.get());
  // One NIC in the definition, then a disk attached live only.
  ASSERT_TRUE(client().AttachNetworkInterfaceToVM(uuid, network(), "virtio"));
  ASSERT_TRUE(domain.Start());
  // Hot-unplug needs a guest that has booted far enough to answer it.
  core::Status up = WaitForGuestAgent(domain.get(), GuestDeadline(std::chrono::seconds(90)));
  ASSERT_TRUE(up) << up.error().message();
  fs::path disk = qcow2File(domain, "data.qcow2");
  ASSERT_TRUE(client().AttachDiskToVM(uuid, disk.string(), "vdb"));
  std::string mac = firstMAC(xmlOf(domain.get(), VIR_DOMAIN_XML_INACTIVE));
  ASSERT_EQ(mac.size(), 17u);

  libvirtclient::Status disk_gone = client().DetachDiskFromVM(uuid, "vdb");
  ASSERT_TRUE(disk_gone) << disk_gone.error().message();
  EXPECT_TRUE(liveXMLLoses(domain.get(), disk.string())) << xmlOf(domain.get(), 0);

  libvirtclient::Status nic_gone = client().DetachNetworkInterfaceFromVM(uuid, mac);
  ASSERT_TRUE(nic_gone) << nic_gone.error().message();
  EXPECT_EQ(countOf(xmlOf(domain.get(), VIR_DOMAIN_XML_INACTIVE), "<interface "), 0u);
  EXPECT_TRUE(liveXMLLoses(domain.get(), mac)) << xmlOf(domain.get(), 0);

  auto events = client().GetActivity();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2].Message, "Disk vdb detached");
  EXPECT_EQ(events[3].Message, "Network interface " + mac + " detached");
  libvirtclient::Status again = client().DetachDiskFromVM(uuid, "vdb");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "no disk with target vdb");
}

}  // namespace
}  // namespace tovik::testsupport
