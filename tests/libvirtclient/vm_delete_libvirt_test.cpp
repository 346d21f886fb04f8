// VM deletion on libvirt's test driver, with real disk files in a managed
// directory of the test's own (and one case in the host's image directory).

#include <gtest/gtest.h>
#include <libvirt/libvirt.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "libvirtclient/client.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/vm_delete.h"

namespace tovik::libvirtclient {
namespace {

namespace fs = std::filesystem;

// The one domain of every node file carries this UUID, and the helpers below look it up by that.
constexpr const char* kUUID = "22222222-3333-4444-5555-666666666601";

// A fresh folder with images/, images2/ (a sibling with the same prefix),
// outside/ and images/linked -> outside/; removed afterwards.
class Scratch {
 public:
  Scratch() {
    // Has to be a writable array, since mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/tovik-vm-delete-XXXXXX";
    root_ = mkdtemp(pattern);
    for (const char* folder : {"images", "images2", "outside"}) fs::create_directory(root_ / folder);
    fs::create_directory_symlink(root_ / "outside", root_ / "images" / "linked");
  }
  // remove_all deletes the link images/linked itself and does not follow it.
  ~Scratch() { fs::remove_all(root_); }
  // Only builds the path; nothing is created, so a test can also name a file that does not exist.
  fs::path path(const std::string& relative) const { return root_ / relative; }
  fs::path file(const std::string& relative) const {
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before its path is returned.
    std::ofstream(root_ / relative) << "disk";
    return root_ / relative;
  }

 private:
  fs::path root_;
};

// An empty file selects the volume form, and pool and volume are then used; otherwise those two
// are ignored. The flags are copied into the XML as they stand.
struct DiskXML {
  std::string device;  // "disk" or "cdrom"
  std::string file;    // a file disk when set
  std::string pool;    // otherwise a volume disk
  std::string volume;
  std::string flags;  // "<readonly/>", "<shareable/>"
};

std::string diskElement(const DiskXML& disk, int index) {
  std::ostringstream xml;
  // Index 0 gives vda and index 10 gives vdk, so target names stay distinct and alphabetic for up
  // to 26 disks.
  std::string target = "vd" + std::string(1, static_cast<char>('a' + index));
  xml << "<disk type='" << (disk.file.empty() ? "volume" : "file") << "' device='" << disk.device << "'>";
  if (disk.file.empty()) {
    xml << "<source pool='" << disk.pool << "' volume='" << disk.volume << "'/>";
  } else {
    xml << "<source file='" << disk.file << "'/>";
  }
  xml << "<target dev='" << target << "'/>" << disk.flags << "</disk>";
  return xml.str();
}

// A node file with one domain "victim" over the disks, the pool "vols"
// (outside the managed folder) holding vm.qcow2 and shared.iso, and the pool
// "lib" in the managed folder images/ beside the node file, holding vm.qcow2.
std::string writeNode(const fs::path& where, const std::vector<DiskXML>& disks, bool running) {
  // Paths and names go in without escaping, so they must not contain XML markup characters.
  std::ostringstream xml;
  xml << "<node><domain type='test' xmlns:test='http://libvirt.org/schemas/domain/test/1.0'>"
      << "<name>victim</name><uuid>" << kUUID << "</uuid><memory>65536</memory><vcpu>1</vcpu>"
      << "<os><type>hvm</type></os><devices>";
  for (std::size_t i = 0; i < disks.size(); ++i) xml << diskElement(disks[i], static_cast<int>(i));
  // The test driver starts a domain of a node file unless a run state says otherwise, so only the
  // shut-off case needs the element.
  xml << "</devices>" << (running ? "" : "<test:runstate>5</test:runstate>") << "</domain>"
      << "<pool type='dir'><name>vols</name><uuid>dfe224cb-28fb-8dd0-c4b2-64eb3f0f4599</uuid>"
      << "<target><path>/vols</path></target>";
  for (const char* volume : {"vm.qcow2", "shared.iso"}) {
    xml << "<volume type='file'><name>" << volume << "</name><capacity>1024</capacity>"
        << "<target><path>/vols/" << volume << "</path></target></volume>";
  }
  // The path of lib is derived from where the node file lies. The node file must therefore sit in
  // the root of the scratch folder, so that this is the same images folder that runDelete passes
  // as the managed one.
  xml << "</pool><pool type='dir'><name>lib</name><uuid>dfe224cb-28fb-8dd0-c4b2-64eb3f0f4598</uuid>"
      << "<target><path>" << (where.parent_path() / "images").string() << "</path></target>"
      << "<volume type='file'><name>vm.qcow2</name><capacity>1024</capacity><target><path>"
      << (where.parent_path() / "images" / "vm.qcow2").string() << "</path></target></volume>";
  xml << "</pool></node>";
  // Written and closed within this statement, because the caller opens the returned URI straight
  // away.
  std::ofstream(where) << xml.str();
  return "test://" + where.string();
}

// A failed open is recorded without ending the test, so callers assert the handle before using it.
ConnectPtr openNode(const std::string& uri) {
  ConnectPtr connection(virConnectOpen(uri.c_str()));
  if (!connection) ADD_FAILURE() << "cannot open " << uri;
  return connection;
}

bool domainDefined(virConnectPtr connection) {
  DomainPtr domain(virDomainLookupByUUIDString(connection, kUUID));
  // A lookup that finds nothing leaves an error set for the thread; clearing it keeps this
  // question from influencing later calls.
  virResetLastError();
  return static_cast<bool>(domain);
}

// Tells a missing volume and a missing pool apart in no way: both give false. The pool name
// matters because vm.qcow2 exists in vols and in lib.
bool volumeExists(virConnectPtr connection, const std::string& name, const char* pool_name = "vols") {
  StoragePoolPtr pool(virStoragePoolLookupByName(connection, pool_name));
  StorageVolPtr volume(pool ? virStorageVolLookupByName(pool.get(), name.c_str()) : nullptr);
  virResetLastError();
  return static_cast<bool>(volume);
}

// What one deletion left behind: its result, the warnings it wrote, and how often it waited for a
// shutdown.
struct Deletion {
  core::Status status;
  std::string warnings;
  int waits = 0;
};

// Runs deleteDomain with the scratch folder images/ as the managed directory and with warnings
// collected in a string.
Deletion runDelete(virConnectPtr connection, const Scratch& scratch, bool delete_disks) {
  std::ostringstream warnings;
  Deletion deletion;
  // The wait is replaced by a counter, so tests on running domains take no time and can check how
  // often it was asked for. It refers to the local deletion, which outlives the call.
  DeleteSettings settings{.wait_for_shutdown = [&deletion] { ++deletion.waits; },
                          .managed_directory = scratch.path("images"),
                          .warnings = &warnings};
  deletion.status = deleteDomain(connection, kUUID, delete_disks, settings);
  deletion.warnings = warnings.str();
  return deletion;
}

TEST(DeleteVM, WithStorageRemovesOwnFilesAndVolumesAndKeepsEverythingElse) {
  Scratch scratch;
  fs::path inside = scratch.file("images/victim-disk-0.qcow2");
  // The name starts with that of the domain, which sets it apart from the installer image below;
  // both are CD-ROMs in the same managed folder.
  fs::path seed = scratch.file("images/victim-cloudinit.iso");
  fs::path library_iso = scratch.file("images/debian-installer.iso");
  fs::path outside = scratch.file("outside/other.qcow2");
  // The path of images2 begins with the text of the path of images, so a plain comparison of
  // string prefixes would count this file as inside.
  fs::path sibling = scratch.file("images2/victim.qcow2");
  // The real file lies outside, but the disk below names it through images/linked. Only a check
  // that resolves links sees that it is not in the managed folder.
  fs::path through_link = scratch.file("outside/linked.qcow2");
  fs::path read_only = scratch.file("images/base-readonly.qcow2");
  fs::path shareable = scratch.file("images/cluster-shared.raw");
  // The order of these disks fixes the order of the warnings compared at the end.
  std::string uri = writeNode(scratch.path("node.xml"),
                              {{"disk", inside.string()},
                               {"cdrom", seed.string()},
                               {"cdrom", library_iso.string()},
                               {"disk", outside.string()},
                               {"disk", sibling.string()},
                               {"disk", scratch.path("images/linked/linked.qcow2").string()},
                               {"disk", "", "vols", "vm.qcow2"},
                               {"cdrom", "", "vols", "shared.iso"},
                               {"disk", "", "lib", "vm.qcow2"},
                               {"disk", read_only.string(), "", "", "<readonly/>"},
                               {"disk", shareable.string(), "", "", "<shareable/>"}},
                              false);
  auto connection = openNode(uri);
  ASSERT_TRUE(connection);

  Deletion deletion = runDelete(connection.get(), scratch, true);
  ASSERT_TRUE(deletion.status) << deletion.status.error().message();
  EXPECT_FALSE(domainDefined(connection.get()));
  EXPECT_EQ(deletion.waits, 0) << "a shut-off VM is not waited for";
  EXPECT_FALSE(fs::exists(inside));
  EXPECT_FALSE(fs::exists(seed)) << "the VM's own seed image goes with it";
  EXPECT_TRUE(fs::exists(library_iso)) << "shared installer media stay";
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(sibling));
  EXPECT_TRUE(fs::exists(through_link)) << "a linked folder must not lead outside";
  EXPECT_TRUE(volumeExists(connection.get(), "vm.qcow2")) << "a volume of another pool's folder stays";
  EXPECT_FALSE(volumeExists(connection.get(), "vm.qcow2", "lib")) << "a volume in the managed folder goes";
  EXPECT_TRUE(volumeExists(connection.get(), "shared.iso"));
  EXPECT_TRUE(fs::exists(read_only)) << "read-only disks stay";
  EXPECT_TRUE(fs::exists(shareable)) << "shareable disks stay";
  std::string skip = " - not in known storage pool\n";
  // Only the four disks outside the managed folder are reported. CD-ROM images that are kept, and
  // read-only or shareable disks, are passed over in silence.
  EXPECT_EQ(deletion.warnings, "Warning: Skipping deletion of disk file " + outside.string() + skip +
                                   "Warning: Skipping deletion of disk file " + sibling.string() + skip +
                                   "Warning: Skipping deletion of disk file " +
                                   scratch.path("images/linked/linked.qcow2").string() + skip +
                                   "Warning: Skipping deletion of volume vols/vm.qcow2" + skip);
}

TEST(DeleteVM, WithoutStorageLeavesFilesAndVolumes) {
  Scratch scratch;
  // With storage deletion on, a file in this place would be removed, so its survival here comes
  // from the flag alone.
  fs::path inside = scratch.file("images/victim-disk-0.qcow2");
  std::string uri =
      writeNode(scratch.path("node.xml"), {{"disk", inside.string()}, {"disk", "", "vols", "vm.qcow2"}}, false);
  auto connection = openNode(uri);
  ASSERT_TRUE(connection);
  Deletion deletion = runDelete(connection.get(), scratch, false);
  ASSERT_TRUE(deletion.status) << deletion.status.error().message();
  EXPECT_FALSE(domainDefined(connection.get()));
  EXPECT_TRUE(fs::exists(inside));
  EXPECT_TRUE(volumeExists(connection.get(), "vm.qcow2"));
  EXPECT_EQ(deletion.warnings, "");
}

TEST(DeleteVM, MissingFileInsideIsAWarningAndDeletionGoesOn) {
  Scratch scratch;
  // Uses path() and not file(), so the domain refers to a disk that was never written.
  fs::path missing = scratch.path("images/gone.qcow2");
  std::string uri = writeNode(scratch.path("node.xml"), {{"disk", missing.string()}}, false);
  auto connection = openNode(uri);
  ASSERT_TRUE(connection);
  Deletion deletion = runDelete(connection.get(), scratch, true);
  ASSERT_TRUE(deletion.status) << deletion.status.error().message();
  EXPECT_FALSE(domainDefined(connection.get()));
  // The wording and the lower case are part of the expected text, and the path appears twice: once
  // from the warning and once from the error of the removal.
  EXPECT_EQ(deletion.warnings, "Warning: Failed to delete disk file " + missing.string() + ": remove " +
                                   missing.string() + ": no such file or directory\n");
}

TEST(DeleteVM, RunningDomainIsShutDownAfterTheWaitThenUndefined) {
  Scratch scratch;
  auto connection = openNode(writeNode(scratch.path("node.xml"), {}, true));
  ASSERT_TRUE(connection);
  Deletion deletion = runDelete(connection.get(), scratch, false);
  ASSERT_TRUE(deletion.status) << deletion.status.error().message();
  // Exactly one wait, and the domain is gone afterwards even though the replaced wait gave it no
  // time to shut down.
  EXPECT_EQ(deletion.waits, 1);
  EXPECT_FALSE(domainDefined(connection.get()));
}

// The test driver refuses plain undefinition of a domain with snapshots and
// does not know the NVRAM flag of the retry, so both attempts fail here; the
// retry's success is checked on qemu:///system.
TEST(DeleteVM, BothUndefineFailuresGiveTheRetrysErrorUnwrapped) {
  Scratch scratch;
  auto connection = openNode(writeNode(scratch.path("node.xml"), {}, false));
  ASSERT_TRUE(connection);
  DomainPtr domain(virDomainLookupByUUIDString(connection.get(), kUUID));
  ASSERT_TRUE(domain);
  // The snapshot is what makes the driver refuse; without it the first undefine would succeed and
  // no retry would happen.
  SnapshotPtr snapshot(virDomainSnapshotCreateXML(domain.get(), "<domainsnapshot><name>s1</name></domainsnapshot>", 0));
  ASSERT_TRUE(snapshot);
  Deletion deletion = runDelete(connection.get(), scratch, false);
  ASSERT_FALSE(deletion.status);
  // Other failures start with a step such as "lookup domain: ", but this one begins directly with
  // libvirt's error.
  EXPECT_TRUE(deletion.status.error().message().starts_with("virError(Code=")) << deletion.status.error().message();
  EXPECT_NE(deletion.status.error().message().find("testDomainUndefineFlags"), std::string::npos)
      << "the error of the flagged retry: " << deletion.status.error().message();
  EXPECT_TRUE(domainDefined(connection.get()));
}

TEST(DeleteVM, RefusedUndefineLeavesEveryDiskInPlace) {
  Scratch scratch;
  // Both this file and the volume in lib qualify for deletion, so they can survive only if the
  // domain is undefined before any disk is touched.
  fs::path inside = scratch.file("images/victim-disk-0.qcow2");
  auto connection = openNode(
      writeNode(scratch.path("node.xml"), {{"disk", inside.string()}, {"disk", "", "lib", "vm.qcow2"}}, false));
  ASSERT_TRUE(connection);
  DomainPtr domain(virDomainLookupByUUIDString(connection.get(), kUUID));
  ASSERT_TRUE(domain);
  SnapshotPtr snapshot(virDomainSnapshotCreateXML(domain.get(), "<domainsnapshot><name>s1</name></domainsnapshot>", 0));
  ASSERT_TRUE(snapshot);
  Deletion deletion = runDelete(connection.get(), scratch, true);
  ASSERT_FALSE(deletion.status);
  EXPECT_TRUE(domainDefined(connection.get()));
  EXPECT_TRUE(fs::exists(inside));
  EXPECT_TRUE(volumeExists(connection.get(), "vm.qcow2", "lib"));
  // Not even a warning appears, which shows that the disks were not considered at all.
  EXPECT_EQ(deletion.warnings, "");
}

// Goes through the client, so the real image directory, the client's own waiting and standard
// output are used in place of the settings of runDelete.
TEST(DeleteVM, ClientDeletesInTheHostImageDirectoryAndFailsForUnknownUUIDs) {
  Scratch scratch;
  // The process id keeps runs at the same time apart and the name away from images the host really
  // uses.
  fs::path inside = fs::path(kManagedPoolPath) / ("tovik-test-delete-" + std::to_string(getpid()) + ".qcow2");
  std::ofstream(inside) << "disk";
  ASSERT_TRUE(fs::exists(inside)) << "cannot write into " << kManagedPoolPath;
  fs::path outside = scratch.file("outside/kept.qcow2");
  std::string uri = writeNode(scratch.path("node.xml"), {{"disk", inside.string()}, {"disk", outside.string()}}, true);
  auto client = NewClient(uri, "isos", "templates");
  ASSERT_TRUE(client) << client.error().message();

  // The first is a well-formed UUID that no domain has. The second is the domain's name, which
  // must not be accepted in place of a UUID. Both run before the deletion, while the domain still
  // exists.
  for (const char* uuid : {"22222222-3333-4444-5555-6666666666ff", "victim"}) {
    Status unknown = (*client)->DeleteVM(uuid, true);
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().message().starts_with("lookup domain: ")) << unknown.error().message();
  }
  ::testing::internal::CaptureStdout();
  Status status = (*client)->DeleteVM(kUUID, true);
  // Collected ahead of any assertion, since an early return would leave standard output captured
  // for the tests that follow.
  std::string printed = ::testing::internal::GetCapturedStdout();
  // The outcome is noted and the file then removed before anything is asserted, so a failed
  // deletion leaves nothing in the host's directory.
  bool removed = !fs::exists(inside);
  fs::remove(inside);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(removed);
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_EQ(printed, "Warning: Skipping deletion of disk file " + outside.string() + " - not in known storage pool\n");
  EXPECT_FALSE(domainDefined((*client)->connection()));
}

}  // namespace
}  // namespace tovik::libvirtclient
