#include <gtest/gtest.h>

#include <string>

#include "libvirtclient/xml/device_detach_xml.h"

namespace tovik::libvirtclient {
namespace {

constexpr const char* kDomain = R"(<domain type='kvm'>
  <name>web</name>
  <devices>
    <disk type='file' device='disk'><source file='/a.qcow2'/><target dev='vda' bus='virtio'/></disk>
    <disk type='file' device='cdrom'><source file='/seed.iso'/><target dev='sda' bus='sata'/></disk>
    <interface type='network'><mac address='52:54:00:12:34:56'/><source network='default'/></interface>
    <interface type='bridge'><mac address='52:54:00:ab:cd:ef'/><source bridge='br0'/></interface>
    <console type='pty'><target dev='vdb'/></console>
  </devices>
</domain>)";

TEST(DeviceDetachXML, FindsADiskByTargetAndAnInterfaceByMACInAnyCase) {
  auto disk = findDeviceXML(kDomain, DeviceKind::kDisk, "sda");
  ASSERT_TRUE(disk);
  EXPECT_NE(disk->find("/seed.iso"), std::string::npos) << *disk;
  auto nic = findDeviceXML(kDomain, DeviceKind::kInterface, "52:54:00:AB:CD:EF");
  ASSERT_TRUE(nic);
  EXPECT_NE(nic->find("br0"), std::string::npos) << *nic;
  EXPECT_TRUE(nic->starts_with("<interface type=\"bridge\">")) << *nic;
}

TEST(DeviceDetachXML, FindsNothingForOtherKeysAndElements) {
  for (const char* key : {"", "vdz", "VDA", "52:54:00:12:34:56"}) {
    EXPECT_FALSE(findDeviceXML(kDomain, DeviceKind::kDisk, key)) << key;
  }
  EXPECT_FALSE(findDeviceXML(kDomain, DeviceKind::kDisk, "vdb")) << "a console's target is not a disk";
  EXPECT_FALSE(findDeviceXML(kDomain, DeviceKind::kInterface, "vda"));
  EXPECT_FALSE(findDeviceXML("not xml <", DeviceKind::kDisk, "vda"));
}

TEST(DeviceDetachXML, RemovesOnlyTheNamedDevice) {
  auto without = removeDeviceFromXML(kDomain, DeviceKind::kInterface, "52:54:00:12:34:56");
  ASSERT_TRUE(without) << without.error().message();
  EXPECT_EQ(without->find("52:54:00:12:34:56"), std::string::npos) << *without;
  EXPECT_TRUE(findDeviceXML(*without, DeviceKind::kInterface, "52:54:00:ab:cd:ef"));
  EXPECT_TRUE(findDeviceXML(*without, DeviceKind::kDisk, "vda"));
  EXPECT_TRUE(findDeviceXML(*without, DeviceKind::kDisk, "sda"));
  EXPECT_NE(without->find("<name>web</name>"), std::string::npos);
}

TEST(DeviceDetachXML, FailuresSayWhatIsMissing) {
  auto disk = removeDeviceFromXML(kDomain, DeviceKind::kDisk, "vdz");
  ASSERT_FALSE(disk);
  EXPECT_EQ(disk.error().message(), "no disk with target vdz");
  EXPECT_EQ(disk.error().kind(), core::ErrorKind::kNotFound);
  auto nic = removeDeviceFromXML(kDomain, DeviceKind::kInterface, "52:54:00:00:00:00");
  ASSERT_FALSE(nic);
  EXPECT_EQ(nic.error().message(), "no network interface with MAC address 52:54:00:00:00:00");
  auto broken = removeDeviceFromXML("<domain><devices>", DeviceKind::kDisk, "vda");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("failed to parse domain XML: ")) << broken.error().message();
}

}  // namespace
}  // namespace tovik::libvirtclient
