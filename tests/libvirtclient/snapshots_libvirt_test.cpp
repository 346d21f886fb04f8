// Snapshots and new VMs from a template on libvirt's test driver, over a
// private node file (state changes stay in the test's own connection). The
// template's disk is a real qcow2 file with a real internal snapshot, so the
// copy runs the real qemu-img.

#include <gtest/gtest.h>
#include <libvirt/libvirt.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/records_json.h"
#include "libvirtclient/client.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/support/fixtures.h"

namespace tovik::libvirtclient {
namespace {

namespace fs = std::filesystem;

// These ids must match the domains in the node file. kUnknown is a well-formed UUID that no domain
// has, so its lookup fails as not found and not as a malformed id.
constexpr const char* kTemplate = "22222222-3333-4444-5555-666666666601";
constexpr const char* kRaw = "22222222-3333-4444-5555-666666666602";
constexpr const char* kPlain = "22222222-3333-4444-5555-666666666603";
constexpr const char* kUnknown = "22222222-3333-4444-5555-6666666666ff";
// Both paths are fixed, and the from-template tests delete and rebuild them, so two runs on one
// machine must not overlap.
const fs::path kDisks = "/tmp/tovik-test-snapshots-disks";
const fs::path kPool = "/tmp/tovik-test-snapshots-pool";

// The line goes through the shell, which the redirections and pipes below need. Zero means
// success; other values are a raw wait status, so tests only compare with zero.
int run(const std::string& command_line) { return std::system(command_line.c_str()); }  // test setup only

class SnapshotsTest : public ::testing::Test {
 protected:
  // Each test opens the node file anew and so starts without the snapshots that other tests made.
  void SetUp() override {
    auto client = NewClient(testing::NodeURI("snapshots_node.xml"), "isos", "templates");
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::move(*client);
  }

  Client& client() { return *client_; }

  std::unique_ptr<Client> client_;
};

TEST_F(SnapshotsTest, NoSnapshotsIsAnEmptyListEncodedAsArray) {
  auto snapshots = client().GetVMSnapshots(kPlain);
  ASSERT_TRUE(snapshots) << snapshots.error().message();
  EXPECT_TRUE(snapshots->empty());
  // An empty list must encode as an array and not as null.
  EXPECT_EQ(core::EncodeJSON(*snapshots), "[]");
}

TEST_F(SnapshotsTest, CreateListRevertDeleteRoundTrip) {
  // The name and description hold markup characters, so the round trip shows that they are escaped
  // on the way into libvirt and decoded on the way out.
  auto first = client().CreateVMSnapshot(kPlain, {.Name = "a<b&c", .Description = "x & <y>"});
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->Name, "a<b&c");
  EXPECT_EQ(first->Description, "x & <y>");
  EXPECT_EQ(first->State, "running");
  // A coarse lower bound in Unix seconds that catches a time left at zero or badly parsed.
  EXPECT_GT(first->CreationTS, 1600000000);
  auto second = client().CreateVMSnapshot(kPlain, {.Name = "second", .Description = ""});
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->Description, "");
  EXPECT_EQ(core::EncodeJSON(*second).find("\"description\":\"\"") != std::string::npos, true);

  auto listed = client().GetVMSnapshots(kPlain);
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 2U);
  // libvirt lists snapshots in no fixed order.
  const bool escaped_first = (*listed)[0].Name == "a<b&c";
  // The index is worked out from the name because either entry may come first.
  const core::Snapshot& escaped = (*listed)[escaped_first ? 0 : 1];
  EXPECT_EQ(escaped.Name, "a<b&c");
  EXPECT_EQ(escaped.Description, "x & <y>");
  EXPECT_EQ((*listed)[escaped_first ? 1 : 0].Name, "second");

  // The name with markup characters must also work as a lookup key, so both the revert and the
  // deletion use it.
  EXPECT_TRUE(client().RevertToVMSnapshot(kPlain, "a<b&c"));
  Status deleted = client().DeleteVMSnapshot(kPlain, "a<b&c");
  ASSERT_TRUE(deleted) << deleted.error().message();
  listed = client().GetVMSnapshots(kPlain);
  ASSERT_TRUE(listed);
  // Libvirt made the second snapshot a child of the first, which was current at that time.
  // Deleting the parent must leave the child in place.
  ASSERT_EQ(listed->size(), 1U);
  EXPECT_EQ((*listed)[0].Name, "second");
}

TEST_F(SnapshotsTest, ErrorsNameTheStepAndKeepLibvirtsText) {
  const std::string no_domain = "lookup domain: virError(Code=42, Domain=12, Message='Domain not found";
  EXPECT_EQ(client().GetVMSnapshots(kUnknown).error().message().rfind(no_domain, 0), 0U);
  EXPECT_EQ(client().CreateVMSnapshot(kUnknown, {.Name = "s"}).error().message().rfind(no_domain, 0), 0U);
  EXPECT_EQ(client().DeleteVMSnapshot(kUnknown, "s").error().message().rfind(no_domain, 0), 0U);
  EXPECT_EQ(client().RevertToVMSnapshot(kUnknown, "s").error().message().rfind(no_domain, 0), 0U);

  for (const Status& status :
       {client().DeleteVMSnapshot(kPlain, "ghost"), client().RevertToVMSnapshot(kPlain, "ghost")}) {
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message().rfind("snapshot 'ghost' not found: virError(Code=72, Domain=", 0), 0U)
        << status.error().message();
    EXPECT_EQ(status.error().kind(), core::ErrorKind::kNotFound);
  }
  ASSERT_TRUE(client().CreateVMSnapshot(kPlain, {.Name = "twice"}));
  auto again = client().CreateVMSnapshot(kPlain, {.Name = "twice"});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "a snapshot named twice already exists");
  EXPECT_EQ(again.error().kind(), core::ErrorKind::kConflict);
}

// The from-template cases share a template disk with an internal snapshot.
class FromTemplateTest : public SnapshotsTest {
 protected:
  // Builds empty directories and the disk images first, then opens the node and adds the
  // snapshots. Removing the directories at the start clears what an interrupted run left behind.
  void SetUp() override {
    fs::remove_all(kDisks);
    fs::remove_all(kPool);
    fs::create_directories(kDisks);
    fs::create_directories(kPool);
    const std::string disk = (kDisks / "template.qcow2").string();
    ASSERT_EQ(run("qemu-img create -q -f qcow2 " + disk + " 64M"), 0);
    // The first mebibyte is filled with 0x5a, the snapshot base is taken, and the same range is
    // then overwritten with 0x11. The two states differ in every byte there, so a copy shows which
    // one it was made from.
    ASSERT_EQ(run("qemu-io -f qcow2 -c 'write -P 0x5a 0 1M' " + disk + " >/dev/null"), 0);
    ASSERT_EQ(run("qemu-img snapshot -c base " + disk), 0);
    ASSERT_EQ(run("qemu-io -f qcow2 -c 'write -P 0x11 0 1M' " + disk + " >/dev/null"), 0);
    // The raw format cannot store internal snapshots, which the refusal test relies on.
    ASSERT_EQ(run("qemu-img create -q -f raw " + (kDisks / "raw.img").string() + " 1M"), 0);
    SnapshotsTest::SetUp();
    // The test driver only records a snapshot and does not touch the image. The template therefore
    // needs base twice: in the qcow2 file, made by qemu-img above, and in libvirt, made here. The
    // raw VM has only the libvirt record.
    ASSERT_TRUE(client().CreateVMSnapshot(kTemplate, {.Name = "base"}));
    ASSERT_TRUE(client().CreateVMSnapshot(kRaw, {.Name = "base"}));
  }
  // gtest also calls this after a fatal failure in SetUp, so half-built directories are removed as
  // well.
  void TearDown() override {
    fs::remove_all(kDisks);
    fs::remove_all(kPool);
  }

  // Asks for the persistent definition, which leaves out details of a running instance. An unknown
  // name gives an empty string, which the failure tests use to show that nothing was defined.
  std::string definitionOf(const std::string& name) {
    DomainPtr domain(virDomainLookupByName(client().connection(), name.c_str()));
    if (!domain) return {};
    return TakeString(virDomainGetXMLDesc(domain.get(), VIR_DOMAIN_XML_INACTIVE));
  }
};

TEST_F(FromTemplateTest, CopiesTheSnapshotStateIntoANewDefinedVM) {
  // Kept for the comparison further down, which proves that making the copy did not alter the
  // template.
  const std::string template_before = definitionOf("tovik-test-template");
  auto uuid = client().CreateVMFromTemplate(kTemplate, "base", "tovik-test-copy");
  ASSERT_TRUE(uuid) << uuid.error().message();
  // A UUID in text form has 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(uuid->size(), 36U);
  EXPECT_NE(*uuid, kTemplate);

  // The volume name is built from the new VM's name, here tovik-test-copy followed by
  // -disk-0.qcow2.
  const fs::path copy = kPool / "tovik-test-copy-disk-0.qcow2";
  ASSERT_TRUE(fs::exists(copy));
  // With -P, qemu-io compares the bytes it reads with the pattern and fails on a mismatch. The
  // second read must fail, which also proves that the check can tell the two states apart.
  EXPECT_EQ(run("qemu-io -f qcow2 -c 'read -P 0x5a 0 1M' " + copy.string() + " >/dev/null"), 0)
      << "the copy holds the snapshot's bytes";
  EXPECT_NE(run("qemu-io -f qcow2 -c 'read -P 0x11 0 1M' " + copy.string() + " >/dev/null 2>&1"), 0)
      << "not the template's current ones";
  // The exit status of a pipe is that of its last command, so a nonzero value means that grep
  // found no snapshot called base in the copy.
  EXPECT_NE(run("qemu-img snapshot -l " + copy.string() + " | grep -q base"), 0) << "no snapshot is copied";

  std::string xml = definitionOf("tovik-test-copy");
  EXPECT_NE(xml.find("<source file='" + copy.string() + "'"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("52:54:00:aa:bb:11"), std::string::npos) << "a MAC address of its own";
  EXPECT_EQ(xml.find("cloudinit.iso"), std::string::npos) << "the template's seed image is dropped";
  EXPECT_NE(xml.find("<source network='default'/>"), std::string::npos);
  EXPECT_EQ(definitionOf("tovik-test-template"), template_before);

  // Searches the whole log, so the test does not depend on where the event stands among others.
  bool recorded = false;
  for (const core::ActivityEvent& event : client().GetActivity()) {
    recorded |= event.Action == "VM Created" && event.Target == "tovik-test-copy" &&
                event.Message == "Virtual machine created from template tovik-test-template";
  }
  EXPECT_TRUE(recorded);
}

TEST_F(FromTemplateTest, RefusalsCreateNothing) {
  struct Case {
    const char* template_uuid;
    const char* name;
    const char* message;
    core::ErrorKind kind;
  };
  // The first case has a usable template and snapshot, so only the taken name can stop it. The
  // other two use a free name and fail on the disk, which has no internal snapshot to copy from.
  for (const Case& c : {
           Case{kTemplate, "tovik-test-plain", "a VM named tovik-test-plain already exists",
                core::ErrorKind::kConflict},
           Case{kRaw, "tovik-test-new", "template disk has no internal snapshot base",
                core::ErrorKind::kInvalidArgument},
           Case{kPlain, "tovik-test-new", "template disk has no internal snapshot base",
                core::ErrorKind::kInvalidArgument},
       }) {
    // SetUp gives kPlain no snapshot. Without this one the call would fail on looking up base and
    // never get to the disk check.
    if (std::string(c.template_uuid) == kPlain) {
      ASSERT_TRUE(client().CreateVMSnapshot(kPlain, {.Name = "base"}));
    }
    auto uuid = client().CreateVMFromTemplate(c.template_uuid, "base", c.name);
    ASSERT_FALSE(uuid) << c.name;
    EXPECT_EQ(uuid.error().message(), c.message);
    EXPECT_EQ(uuid.error().kind(), c.kind);
  }
  // One check after the loop is enough, since a volume left by one of the cases would still be
  // there.
  EXPECT_TRUE(fs::is_empty(kPool));
  EXPECT_EQ(definitionOf("tovik-test-new"), "");
}

TEST_F(FromTemplateTest, AFailedCopyRemovesTheNewVolume) {
  // Libvirt does not know this snapshot, so the call fails at the lookup and qemu-img is not
  // reached.
  auto uuid = client().CreateVMFromTemplate(kTemplate, "ghost-snapshot", "tovik-test-new");
  ASSERT_FALSE(uuid);
  EXPECT_EQ(uuid.error().message().rfind("snapshot 'ghost-snapshot' not found: ", 0), 0U) << uuid.error().message();

  // A libvirt snapshot whose data the qcow2 file does not hold: qemu-img fails.
  ASSERT_TRUE(client().CreateVMSnapshot(kTemplate, {.Name = "libvirt-only"}));
  uuid = client().CreateVMFromTemplate(kTemplate, "libvirt-only", "tovik-test-new");
  ASSERT_FALSE(uuid);
  EXPECT_EQ(uuid.error().message(), "copy template disk: exit status 1");
  EXPECT_EQ(uuid.error().kind(), core::ErrorKind::kInternal);
  // The new volume must be gone both from the directory and from the pool's volume list, and no VM
  // may be left defined with a disk that does not exist.
  EXPECT_FALSE(fs::exists(kPool / "tovik-test-new-disk-0.qcow2"));
  auto volumes = client().GetVolumes(kManagedPoolName);
  ASSERT_TRUE(volumes);
  EXPECT_TRUE(volumes->empty());
  EXPECT_EQ(definitionOf("tovik-test-new"), "");
}

}  // namespace
}  // namespace tovik::libvirtclient
