#include <gtest/gtest.h>
#include <libvirt/libvirt.h>

#include <string>

#include "libvirtclient/client.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/support/fixtures.h"

namespace tovik::libvirtclient {
namespace {

using testing::NodeURI;

constexpr const char* kRunning = "7a3c0e52-1d4b-4f6a-8e9c-0b1a2c3d4e01";  // run-b, no NIC
constexpr const char* kShutOff = "7a3c0e52-1d4b-4f6a-8e9c-0b1a2c3d4e03";  // off-a, two NICs
constexpr const char* kUnknown = "00000000-0000-4000-8000-000000000000";

class Devices : public ::testing::Test {
 protected:
  // A fatal assertion here makes GoogleTest skip the test body, so client() and xmlOf() never
  // dereference a null client_.
  void SetUp() override {
    auto client = NewClient(NodeURI("host_node.xml"), "isos", "templates");
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::move(client).value();
  }

  Client& client() { return *client_; }

  // A failed lookup gives an empty string, in which countOf finds nothing. A zero count alone
  // therefore doesn't prove that the domain exists.
  std::string xmlOf(const char* uuid, unsigned int flags = 0) {
    DomainPtr domain(virDomainLookupByUUIDString(client_->connection(), uuid));
    return domain ? TakeString(virDomainGetXMLDesc(domain.get(), flags)) : "";
  }

 private:
  std::unique_ptr<Client> client_;
};

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(Devices, NICOnAShutOffVMChangesItsDefinition) {
  // The starting count of two gives the later count of three its meaning: one interface was added
  // and none replaced. The trailing space in the pattern limits matches to opening tags with
  // attributes.
  ASSERT_EQ(countOf(xmlOf(kShutOff), "<interface "), 2u);
  Status attached = client().AttachNetworkInterfaceToVM(kShutOff, "tovik-test-net", "virtio");
  ASSERT_TRUE(attached) << attached.error().message();
  std::string xml = xmlOf(kShutOff, VIR_DOMAIN_XML_INACTIVE);
  EXPECT_EQ(countOf(xml, "<interface "), 3u) << xml;
  // The single quotes are libvirt's formatting. buildInterfaceXML writes double quotes, so a match
  // means that libvirt parsed the element and wrote it out again.
  EXPECT_NE(xml.find("<source network='tovik-test-net'/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<model type='virtio'/>"), std::string::npos) << xml;
  auto events = client().GetActivity();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Action, "Network Interface Attached");
  // The activity names the domain, although the call identified it by UUID.
  EXPECT_EQ(events[0].Target, "off-a");
  EXPECT_EQ(events[0].Status, "Success");
  EXPECT_EQ(events[0].Message, "Network interface attached to tovik-test-net (network)");
}

TEST_F(Devices, DetachFromAShutOffVMChangesItsDefinition) {
  Status detached = client().DetachNetworkInterfaceFromVM(kShutOff, "52:54:00:00:03:00");
  ASSERT_TRUE(detached) << detached.error().message();
  std::string xml = xmlOf(kShutOff, VIR_DOMAIN_XML_INACTIVE);
  EXPECT_EQ(countOf(xml, "<interface "), 1u) << xml;
  EXPECT_NE(xml.find("52:54:00:00:03:01"), std::string::npos) << xml;
  auto events = client().GetActivity();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Action, "Network Interface Detached");
  EXPECT_EQ(events[0].Target, "off-a");
  EXPECT_EQ(events[0].Message, "Network interface 52:54:00:00:03:00 detached");

  Status again = client().DetachNetworkInterfaceFromVM(kShutOff, "52:54:00:00:03:00");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "no network interface with MAC address 52:54:00:00:03:00");
  EXPECT_EQ(again.error().kind(), core::ErrorKind::kNotFound);
  Status disk = client().DetachDiskFromVM(kShutOff, "vda");
  ASSERT_FALSE(disk);
  EXPECT_EQ(disk.error().message(), "no disk with target vda");
  EXPECT_EQ(client().GetActivity().size(), 1u) << "a refusal records nothing";
}

// The test driver has no live detach: the refusal is wrapped, nothing is
// recorded and the definition keeps the device.
TEST_F(Devices, RefusedLiveDetachIsWrapped) {
  constexpr const char* kRunningWithNIC = "7a3c0e52-1d4b-4f6a-8e9c-0b1a2c3d4e00";  // run-a
  Status nic = client().DetachNetworkInterfaceFromVM(kRunningWithNIC, "52:54:00:00:00:00");
  ASSERT_FALSE(nic);
  EXPECT_TRUE(nic.error().message().starts_with("failed to detach network interface: virError(Code=3, "))
      << nic.error().message();
  EXPECT_EQ(countOf(xmlOf(kRunningWithNIC, VIR_DOMAIN_XML_INACTIVE), "<interface "), 1u);
  Status unknown = client().DetachDiskFromVM(kUnknown, "vda");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().message().starts_with("lookup domain: virError(Code=42, ")) << unknown.error().message();
  EXPECT_TRUE(client().GetActivity().empty());
}

TEST_F(Devices, UnknownVMIsALookupError) {
  Status nic = client().AttachNetworkInterfaceToVM(kUnknown, "default", "virtio");
  ASSERT_FALSE(nic);
  EXPECT_TRUE(nic.error().message().starts_with("lookup domain: virError(Code=42, Domain=12, "))
      << nic.error().message();
  Status disk = client().AttachDiskToVM(kUnknown, "/tmp/x.qcow2", "vdb");
  ASSERT_FALSE(disk);
  EXPECT_TRUE(disk.error().message().starts_with("lookup domain: virError(Code=42, ")) << disk.error().message();
  // Both failed lookups must leave the activity list empty, as entries are expected for completed
  // attachments only.
  EXPECT_TRUE(client().GetActivity().empty());
}

// The test driver has no live device attachment: the refusal is wrapped and
// nothing is recorded.
TEST_F(Devices, RefusedLiveAttachmentsAreWrapped) {
  Status nic = client().AttachNetworkInterfaceToVM(kRunning, "default", "virtio");
  ASSERT_FALSE(nic);
  EXPECT_TRUE(nic.error().message().starts_with("failed to attach network interface: virError(Code="))
      << nic.error().message();
  Status disk = client().AttachDiskToVM(kShutOff, "/tmp/x.qcow2", "vdb");
  ASSERT_FALSE(disk);
  EXPECT_TRUE(disk.error().message().starts_with("failed to attach disk: virError(Code=")) << disk.error().message();
  EXPECT_TRUE(client().GetActivity().empty());
  // The saved definition must be unchanged after the refusal; zero is the right count because
  // off-a has no disk in the fixture.
  EXPECT_EQ(countOf(xmlOf(kShutOff, VIR_DOMAIN_XML_INACTIVE), "<disk "), 0u);
}

}  // namespace
}  // namespace tovik::libvirtclient
