// The pure parts of a move: the address QEMU is sent to, and the definition
// that points the disks at their twins on the target.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvirtclient/move/disks.h"
#include "libvirtclient/move/job_pace.h"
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

// Job stats go through QEMU's monitor: at most once a second, none in the
// last seconds before the expected end (the switch-over), again when that
// end is long past.
TEST(MoveJobPaceTest, QueriesAreSpacedAndStopBeforeTheExpectedEnd) {
  constexpr std::uint64_t kMiB = 1 << 20;
  JobPace pace;
  EXPECT_TRUE(pace.MayQuery(0.1));  // nothing known yet
  pace.Record({1.0, 0, 600 * kMiB});
  EXPECT_FALSE(pace.MayQuery(1.5));           // spacing
  EXPECT_TRUE(pace.MayQuery(2.0));            // no rate yet
  pace.Record({2.0, 50 * kMiB, 550 * kMiB});  // 50 MiB/s: 11 s left
  ASSERT_TRUE(pace.Rate());
  EXPECT_DOUBLE_EQ(*pace.Rate(), 50.0 * kMiB);
  EXPECT_TRUE(pace.MayQuery(3.0));
  pace.Record({10.0, 450 * kMiB, 120 * kMiB});  // 2.4 s left
  const struct {
    double now;
    bool may;
  } cases[]{{11.0, false}, {12.4, false}, {15.0, false}, {17.7, false}, {18.0, true}};
  for (const auto& c : cases) EXPECT_EQ(pace.MayQuery(c.now), c.may) << c.now;
}

TEST(MoveJobPaceTest, EstimatesFollowTheRateAndStopAtTheRemainingBytes) {
  JobPace pace;
  EXPECT_EQ(pace.EstimatedDone(5.0), 0U);
  pace.Record({1.0, 100, 900});
  EXPECT_EQ(pace.EstimatedDone(3.0), 100U);  // no rate: the last figure
  pace.Record({2.0, 300, 700});              // 200 B/s
  EXPECT_EQ(pace.EstimatedDone(2.0), 300U);
  EXPECT_EQ(pace.EstimatedDone(3.5), 600U);
  EXPECT_EQ(pace.EstimatedDone(60.0), 1000U);  // never past the total
  pace.Record({3.0, 300, 700});                // stalled: the rate is unknown again
  EXPECT_FALSE(pace.Rate());
  EXPECT_EQ(pace.EstimatedDone(9.0), 300U);
  EXPECT_TRUE(pace.MayQuery(4.0));
}

}  // namespace
}  // namespace tovik::libvirtclient::move
