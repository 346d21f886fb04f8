// The pure parts of a move: the address QEMU is sent to, and the definition
// that points the disks at their twins on the target.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvirtclient/move/disks.h"
#include "libvirtclient/move/move.h"

namespace tovik::libvirtclient::move {
namespace {

TEST(MoveURITest, HostOfURIGivesTheAddressWithoutUserPortOrBrackets) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"qemu+tcp://10.254.0.2/system", "10.254.0.2"},
      {"qemu+ssh://root@rack1.example:2222/system?keyfile=/k", "rack1.example"},
      {"qemu+tls://[fd00::2]:16514/system", "fd00::2"},
      {"qemu+libssh://a@b@host/system", "host"},
      {"qemu:///system", ""},
      {"qemu+unix:///system?socket=/run/x.sock", ""},
      {"test:///default", ""},
      {"not a uri", ""},
      {"qemu+tcp://[fd00::2/system", ""},
  };
  for (const auto& [uri, host] : cases) EXPECT_EQ(HostOfURI(uri), host) << uri;
}

TEST(MoveDefinitionTest, OnlyTheMovedFileDisksPointAtTheirTwins) {
  const std::string xml = R"(<domain type='qemu'><name>a</name><devices>
    <disk type='file' device='disk'><source file='/src/pool/a.qcow2'/><target dev='vda'/></disk>
    <disk type='file' device='cdrom'><source file='/src/pool/a-seed.iso'/><target dev='sda'/><readonly/></disk>
    <disk type='volume' device='disk'><source pool='p' volume='v'/><target dev='vdb'/></disk>
    <disk type='file' device='cdrom'><target dev='sdb'/><readonly/></disk>
  </devices></domain>)";
  DiskVolume disk{.source_path = "/src/pool/a.qcow2", .target_path = "/dst/pool/a.qcow2"};
  DiskVolume seed{.source_path = "/src/pool/a-seed.iso", .target_path = "/dst/pool/a-seed.iso"};
  auto rewritten = WithTargetPaths(xml, {disk, seed});
  ASSERT_TRUE(rewritten) << rewritten.error().message();
  EXPECT_NE(rewritten->find("file=\"/dst/pool/a.qcow2\""), std::string::npos) << *rewritten;
  EXPECT_NE(rewritten->find("file=\"/dst/pool/a-seed.iso\""), std::string::npos) << *rewritten;
  EXPECT_EQ(rewritten->find("/src/"), std::string::npos) << *rewritten;
  EXPECT_NE(rewritten->find("pool=\"p\" volume=\"v\""), std::string::npos) << *rewritten;
  EXPECT_FALSE(WithTargetPaths("<domain", {disk}));
}

}  // namespace
}  // namespace tovik::libvirtclient::move
