// Snapshots and new VMs from a template on qemu:///system with the tiny test
// guest: reverting really brings old disk bytes back, a VM made from a
// template boots while the template stays exactly as it was, and the snapshot
// commands of the real executable print their exact lines.

#include <gtest/gtest.h>
#include <libvirt/libvirt.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "cmd/output/snapshot_table.h"
#include "libvirtclient/client.h"
#include "support/console_session.h"
#include "support/host_program.h"
#include "support/run_tovik.h"
#include "support/slowdown.h"
#include "support/system_environment.h"
#include "support/test_domain.h"

namespace tovik::testsupport {
namespace {

using std::chrono::seconds;
using testsupport::RunResult;
using testsupport::RunTovik;

// A spot near the end of the 64 MiB disk that the guest never reads.
constexpr const char* kOffset = "63M";
// 63 MiB plus 64 KiB is 66125824 bytes, still below the 67108864 of the disk, so the pattern fits
// before its end.
constexpr const char* kLength = "64k";

// The zeroed buffer makes a lookup that writes nothing come back as an empty string.
std::string uuidOf(virDomainPtr domain) {
  char uuid[VIR_UUID_STRING_BUFLEN] = {};
  virDomainGetUUIDString(domain, uuid);
  return uuid;
}

// Writes (or, with `read`, checks) the byte pattern at kOffset of a disk that
// no running VM holds.
bool diskPattern(const std::filesystem::path& disk, const char* pattern, bool read = false) {
  // qemu-io ends with status 1 when a read finds other bytes.
  std::string command = std::string(read ? "read" : "write") + " -P " + pattern + " " + kOffset + " " + kLength;
  // The path travels as `$0`, outside the command text, so the shell does not split or expand it.
  // Checking 0xaa runs `read -P 0xaa 63M 64k`, and the result is true only for status 0: false can
  // mean other bytes, but also an image that could not be opened.
  return RunProgram({"sh", "-c", "qemu-io -f qcow2 -c '" + command + "' \"$0\" >/dev/null", disk.string()}) == 0;
}

// Loads the whole file into memory in binary mode, so two calls can be compared byte for byte; a
// file that cannot be opened gives empty text.
std::string fileText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The INACTIVE flag asks for the stored definition instead of the live one, so values that exist
// only while the VM runs stay out of comparisons.
std::string definition(virDomainPtr domain) {
  return libvirtclient::TakeString(virDomainGetXMLDesc(domain, VIR_DOMAIN_XML_INACTIVE));
}

bool running(virDomainPtr domain) { return virDomainIsActive(domain) == 1; }

// Pulls the plug without a guest shutdown and leaves the definition in place. The error state of
// libvirt is cleared so that a failure here does not show up as the last error of a later call.
void destroy(virDomainPtr domain) {
  if (running(domain)) virDomainDestroy(domain);
  virResetLastError();
}

class SnapshotsSystemTest : public SystemClientTest {};

// The disk holds 0xaa when the snapshot is taken and 0xbb after it, so finding 0xaa at the end can
// come only from the revert. The VM stays off throughout, which lets qemu-io open the image.
TEST_F(SnapshotsSystemTest, RevertOfAShutOffVMBringsTheOldBytesBack) {
  auto domain = TestDomain::Define(connection(), {.purpose = "snap-off"});
  ASSERT_TRUE(domain) << domain.error().message();
  const std::string uuid = uuidOf(domain->get());
  ASSERT_TRUE(diskPattern(domain->spec().disk, "0xaa"));
  // The characters &, < and > have a meaning in XML, in which libvirt takes and returns snapshots,
  // so the description has to survive escaping in both directions.
  auto snapshot = client().CreateVMSnapshot(uuid, {.Name = "before", .Description = "a & <b>"});
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  EXPECT_EQ(snapshot->State, "shutoff");
  EXPECT_EQ(snapshot->Description, "a & <b>");
  ASSERT_TRUE(diskPattern(domain->spec().disk, "0xbb"));
  ASSERT_TRUE(diskPattern(domain->spec().disk, "0xbb", true));
  ASSERT_FALSE(diskPattern(domain->spec().disk, "0xaa", true)) << "the check tells the bytes apart";

  ASSERT_TRUE(client().RevertToVMSnapshot(uuid, "before"));
  EXPECT_FALSE(running(domain->get()));
  EXPECT_TRUE(diskPattern(domain->spec().disk, "0xaa", true));
  core::Status deleted = client().DeleteVMSnapshot(uuid, "before");
  EXPECT_TRUE(deleted) << deleted.error().message();
  auto listed = client().GetVMSnapshots(uuid);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
}

TEST_F(SnapshotsSystemTest, RevertOfARunningSnapshotRunsAgainWithTheOldBytes) {
  auto domain = TestDomain::Define(connection(), {.purpose = "snap-run"});
  ASSERT_TRUE(domain) << domain.error().message();
  const std::string uuid = uuidOf(domain->get());
  ASSERT_TRUE(diskPattern(domain->spec().disk, "0xaa"));
  auto console = domain->StartWithConsole(connection());
  ASSERT_TRUE(console) << console.error().message();
  ASSERT_TRUE(console->WaitFor("login:", GuestDeadline(seconds(120))));
  auto snapshot = client().CreateVMSnapshot(uuid, {.Name = "live"});
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  EXPECT_EQ(snapshot->State, "running");

  destroy(domain->get());
  ASSERT_TRUE(diskPattern(domain->spec().disk, "0xbb"));
  core::Status reverted = client().RevertToVMSnapshot(uuid, "live");
  ASSERT_TRUE(reverted) << reverted.error().message();
  EXPECT_TRUE(running(domain->get())) << "the VM runs again as it did when the snapshot was taken";
  destroy(domain->get());
  EXPECT_TRUE(diskPattern(domain->spec().disk, "0xaa", true));
}

// A VM made by CreateVMFromTemplate, removed with its disk volume.
class MadeVM {
 public:
  // Cleans up before use too, in case a VM or volume of this name is left over; the VM itself is
  // made later by the test with name().
  MadeVM(virConnectPtr connection, libvirtclient::Client& client, std::string name)
      : connection_(connection), client_(client), name_(std::move(name)) {
    cleanUp();
  }
  ~MadeVM() { cleanUp(); }
  const std::string& name() const { return name_; }

 private:
  // The domain goes first, then the disk it uses. Neither has to exist: a failed lookup is skipped
  // and the status of the volume deletion is dropped, so this works before the VM is made and
  // after a failed test.
  void cleanUp() {
    libvirtclient::DomainPtr domain(virDomainLookupByName(connection_, name_.c_str()));
    if (domain) RemoveDomain(domain.get());
    virResetLastError();
    (void)client_.DeleteVolume(libvirtclient::kManagedPoolName, name_ + "-disk-0.qcow2");
  }

  // Connection and client are borrowed from the fixture and must outlive this object.
  virConnectPtr connection_;
  libvirtclient::Client& client_;
  std::string name_;
};

TEST_F(SnapshotsSystemTest, FromTemplateBootsWhileTheRunningTemplateStaysAsItWas) {
  auto domain = TestDomain::Define(connection(), {.purpose = "template"});
  ASSERT_TRUE(domain) << domain.error().message();
  const std::string uuid = uuidOf(domain->get());
  ASSERT_TRUE(client().CreateVMSnapshot(uuid, {.Name = "base"}));
  auto console = domain->StartWithConsole(connection());
  ASSERT_TRUE(console) << console.error().message();
  ASSERT_TRUE(console->WaitFor("login:", GuestDeadline(seconds(120))));

  const std::string disk_before = fileText(domain->spec().disk);
  const std::string definition_before = definition(domain->get());
  MadeVM made(connection(), client(), "tovik-test-from-template-" + std::to_string(::getpid()));
  auto new_uuid = client().CreateVMFromTemplate(uuid, "base", made.name());
  ASSERT_TRUE(new_uuid) << new_uuid.error().message();
  EXPECT_NE(*new_uuid, uuid);
  EXPECT_TRUE(running(domain->get())) << "the template keeps running";
  EXPECT_TRUE(fileText(domain->spec().disk) == disk_before) << "the template's disk bytes did not change";
  EXPECT_EQ(definition(domain->get()), definition_before);

  libvirtclient::DomainPtr copy(virDomainLookupByUUIDString(connection(), new_uuid->c_str()));
  ASSERT_TRUE(copy);
  const std::string copy_xml = definition(copy.get());
  EXPECT_NE(copy_xml.find(std::string(libvirtclient::kManagedPoolPath) + "/" + made.name() + "-disk-0.qcow2"),
            std::string::npos)
      << copy_xml;
  EXPECT_EQ(copy_xml.find(domain->spec().disk.string()), std::string::npos) << "no trace of the template's disk";
  ASSERT_EQ(virDomainCreateWithFlags(copy.get(), VIR_DOMAIN_START_PAUSED), 0);
  auto copy_console = ConsoleSession::Open(connection(), copy.get());
  ASSERT_TRUE(copy_console) << copy_console.error().message();
  ASSERT_EQ(virDomainResume(copy.get()), 0);
  auto seen = copy_console->WaitFor("login:", GuestDeadline(seconds(120)));
  EXPECT_TRUE(seen) << seen.error().message();
  destroy(copy.get());
}

TEST_F(SnapshotsSystemTest, CommandsByNameAndByUUID) {
  auto domain = TestDomain::Define(connection(), {.purpose = "snap-cmd"});
  ASSERT_TRUE(domain) << domain.error().message();
  const std::string uuid = uuidOf(domain->get());
  const std::string& name = domain->name();

  RunResult empty = RunTovik({"snapshot", "list", uuid});
  EXPECT_EQ(empty.exit_status, 0);
  EXPECT_EQ(empty.out, "No snapshots found for VM '" + name + "'\n");

  RunResult created = RunTovik({"snapshot", "create", name, "--name", "v1", "--description", "first one"});
  ASSERT_EQ(created.exit_status, 0) << created.err;
  auto listed = client().GetVMSnapshots(uuid);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1U);
  // The creation time is not known in advance, so it is read back through the client and formatted
  // for the comparison.
  const std::string when = cmd::output::FormatSnapshotTime((*listed)[0].CreationTS);
  EXPECT_EQ(created.out, "📸 Creating snapshot 'v1' of VM '" + name +
                             "'...\n✅ Snapshot created successfully!\n   Name: v1\n   Description: first one\n"
                             "   Created: " +
                             when + "\n");
  RunResult bare = RunTovik({"snapshot", "create", uuid, "--name", "v2"});
  ASSERT_EQ(bare.exit_status, 0) << bare.err;
  EXPECT_NE(bare.out.find("\n   Description: \n"), std::string::npos) << bare.out;

  RunResult list = RunTovik({"snapshot", "list", name});
  EXPECT_EQ(list.exit_status, 0);
  listed = client().GetVMSnapshots(uuid);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2U);
  // libvirt lists snapshots in an order of its own: the table follows it.
  std::string rows;
  // The first two columns are 4 and 11 wide with two spaces after each: "first one" has 9
  // characters and gets 4 spaces, while the missing description of v2 leaves 17 after the name.
  for (const auto& snapshot : *listed) {
    const std::string time = cmd::output::FormatSnapshotTime(snapshot.CreationTS);
    rows += snapshot.Name == "v1" ? "v1    first one    " + time + "\n" : "v2                 " + time + "\n";
  }
  EXPECT_EQ(list.out, "📸 Snapshots for VM '" + name +
                          "':\n\n"
                          "NAME  DESCRIPTION  CREATED\n"
                          "----  -----------  -------\n" +
                          rows);

  RunResult reverted = RunTovik({"snapshot", "revert", uuid, "v1"});
  EXPECT_EQ(reverted.exit_status, 0) << reverted.err;
  EXPECT_EQ(reverted.out,
            "⏪ Reverting VM '" + name + "' to snapshot 'v1'...\n✅ VM reverted to snapshot 'v1' successfully!\n");

  RunResult ghost = RunTovik({"snapshot", "revert", name, "ghost"});
  EXPECT_EQ(ghost.exit_status, 1);
  // The progress line comes out before the revert fails, so it stands on stdout although the
  // command ends with 1.
  EXPECT_EQ(ghost.out, "⏪ Reverting VM '" + name + "' to snapshot 'ghost'...\n");
  EXPECT_NE(ghost.err.find(" Failed to revert to snapshot: snapshot 'ghost' not found: virError(Code=72,"),
            std::string::npos)
      << ghost.err;

  RunResult unknown = RunTovik({"snapshot", "list", "tovik-test-no-such-vm"});
  EXPECT_EQ(unknown.exit_status, 1);
  // An unknown VM is noticed before a first line is printed, so stdout stays empty, unlike with
  // the unknown snapshot above.
  EXPECT_EQ(unknown.out, "");
  EXPECT_NE(unknown.err.find(" VM 'tovik-test-no-such-vm' not found\n"), std::string::npos) << unknown.err;
}

}  // namespace
}  // namespace tovik::testsupport
