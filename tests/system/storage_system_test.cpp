// The image library and storage volumes on the real qemu:///system daemon:
// real files in /var/lib/tovik/images (only tovik-test-* names), a throw-away
// dir pool for volumes, and the storage commands through the real executable.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libvirt/libvirt.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/xml_text.h"
#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "support/run_tovik.h"
#include "support/system_environment.h"
#include "support/temp_dir.h"

namespace tovik::testsupport {
namespace {

namespace fs = std::filesystem;
using core::Status;
using libvirtclient::Client;

// Sizes in GB are counted in units of 2^30 bytes, so 10 GB is 10737418240 bytes.
constexpr std::uint64_t kGiB = 1ULL << 30;

// The pid keeps processes that run side by side apart and the counter keeps names within one
// process apart, giving for example tovik-test-pool-4711-1.
std::string uniqueName(const std::string& purpose) {
  static int counter = 0;
  return "tovik-test-" + purpose + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// Tests note what they leave behind in two members, names in images_ and one pool in pool_name_,
// and TearDown works from these. A test therefore takes library names from libraryName and calls
// definePool before it uses volumes.
class StorageSystemTest : public SystemClientTest {
 protected:
  void SetUp() override {
    SystemClientTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    scratch_ = dir_.path();
  }

  void TearDown() override {
    // The client removes an image that libvirt knows as a volume; the plain removal after it
    // catches a file that the pool has not noticed, and does nothing when the file is gone.
    // Without a client just the second step runs.
    for (const std::string& name : images_) {
      if (hasClient()) (void)client().DeleteImage(name);
      fs::remove(fs::path(libvirtclient::kManagedPoolPath) / name);
    }
    // An empty name means that the test made no pool. This runs before the members are destroyed,
    // so the pool stops while dir_ still exists.
    if (!pool_name_.empty()) removePool();
  }

  // A name in the library that TearDown removes again, volume and file.
  std::string libraryName(const std::string& name) {
    images_.push_back(name);
    return name;
  }

  // A dir pool of its own in the scratch folder, removed by TearDown.
  void definePool() {
    // The name is stored before creation, so TearDown tries to remove the pool even when a later
    // step fails.
    pool_name_ = uniqueName("pool");
    fs::create_directory(scratch_ / "pool");
    std::string xml = "<pool type='dir'><name>" + pool_name_ + "</name><target><path>" +
                      core::EscapeXML((scratch_ / "pool").string()) + "</path></target></pool>";
    // This makes a transient pool that is started at once and is gone when stopped. ASSERT_TRUE
    // returns from the function, which is why definePool has to return void.
    libvirtclient::StoragePoolPtr pool(virStoragePoolCreateXML(connection(), xml.c_str(), 0));
    ASSERT_TRUE(pool) << libvirtclient::LastError().message();
  }

  void removePool() {
    libvirtclient::StoragePoolPtr pool(virStoragePoolLookupByName(connection(), pool_name_.c_str()));
    if (pool) virStoragePoolDestroy(pool.get());
    virResetLastError();
  }

  // The refresh makes libvirt read the folder again, so the handle shows the present files and
  // sizes, including changes made by another process. A missing pool or volume gives null.
  libvirtclient::StorageVolPtr volume(const std::string& name) {
    libvirtclient::StoragePoolPtr pool(virStoragePoolLookupByName(connection(), pool_name_.c_str()));
    if (!pool) return nullptr;
    virStoragePoolRefresh(pool.get(), 0);
    libvirtclient::StorageVolPtr found(virStorageVolLookupByName(pool.get(), name.c_str()));
    virResetLastError();
    return found;
  }

  testsupport::TempDir dir_;
  fs::path scratch_;
  std::vector<std::string> images_;
  std::string pool_name_;
};

// Byte i is (i * 7 + seed) mod 256: seed 1 gives 1, 8, 15 and so on. As 7 is odd, 256 bytes in a
// row hold each value once, zero and line ends included, and contents made with seeds 2 and 3
// differ at each position.
std::string patterned(std::size_t size, int seed) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7 + seed) % 256);
  return content;
}

TEST_F(StorageSystemTest, ImportedISOIsAFileOwnedLikeTheLibraryFolderWithMode0644) {
  // The upper-case ending checks that the type is found without regard to case.
  const std::string name = libraryName(uniqueName("import") + "-Ubuntu-24.04.ISO");
  const std::string content = patterned(5 << 20, 1);
  WriteFile(scratch_ / name, content);

  auto image = client().ImportImageFromPath((scratch_ / name).string());
  ASSERT_TRUE(image) << image.error().message();
  EXPECT_EQ(image->Type, "iso");
  EXPECT_EQ(image->Pool, "tovik-image-library");
  const fs::path path = fs::path(libvirtclient::kManagedPoolPath) / name;
  EXPECT_EQ(image->Path, path.string());
  EXPECT_EQ(image->SizeB, content.size());
  EXPECT_TRUE(ReadFile(path) == content) << "content differs";
  struct stat file {
  }, folder{};
  ASSERT_EQ(::stat(path.c_str(), &file), 0);
  // The folder's owner is read rather than assumed, so the comparison holds on hosts with
  // different ids.
  ASSERT_EQ(::stat(libvirtclient::kManagedPoolPath, &folder), 0);
  EXPECT_EQ(file.st_uid, folder.st_uid);
  EXPECT_EQ(file.st_gid, folder.st_gid);
  // The mask drops the file type bits but keeps setuid, setgid and sticky, so 0100644 becomes 0644
  // and an extra special bit would fail.
  EXPECT_EQ(file.st_mode & 07777, 0644U);

  auto images = client().GetImages();
  ASSERT_TRUE(images) << images.error().message();
  bool listed = false;
  for (const auto& listed_image : *images)
    listed = listed || (listed_image.Name == name && listed_image.SizeB == content.size());
  EXPECT_TRUE(listed) << name << " is not listed with its size";

  Status deleted = client().DeleteImage(name);
  ASSERT_TRUE(deleted) << deleted.error().message();
  EXPECT_FALSE(fs::exists(path)) << "deletion left the file";
}

TEST_F(StorageSystemTest, ImportOfATakenNameFailsAndLeavesTheOriginalByteIdentical) {
  const std::string name = libraryName(uniqueName("taken") + ".qcow2");
  const std::string original = patterned(1 << 20, 2);
  WriteFile(scratch_ / name, original);
  auto first = client().ImportImageFromPath((scratch_ / name).string());
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->Type, "template");

  // A second folder allows the same file name with other content; size and seed both differ, so an
  // overwrite would show.
  fs::create_directory(scratch_ / "other");
  WriteFile(scratch_ / "other" / name, patterned(2 << 20, 3));
  auto second = client().ImportImageFromPath((scratch_ / "other" / name).string());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message().rfind("failed to create volume: virError(Code=", 0), 0)
      << second.error().message();
  EXPECT_TRUE(ReadFile(first->Path) == original) << "the original changed";
}

// A file put into the folder by other means is no volume until a refresh;
// importing its name must not overwrite it.
TEST_F(StorageSystemTest, ImportDoesNotOverwriteAFileTheLibraryDoesNotKnowYet) {
  const std::string name = libraryName(uniqueName("stray") + ".iso");
  const fs::path stray = fs::path(libvirtclient::kManagedPoolPath) / name;
  // Written straight into the folder without a refresh, so libvirt has no volume of that name on
  // record when the import starts.
  WriteFile(stray, "stray content");
  WriteFile(scratch_ / name, "new content");
  auto image = client().ImportImageFromPath((scratch_ / name).string());
  EXPECT_FALSE(image) << "imported over " << stray;
  EXPECT_EQ(ReadFile(stray), "stray content");
}

TEST_F(StorageSystemTest, FailedImportsLeaveNothingInTheLibrary) {
  fs::create_directory(scratch_ / "folder");
  // A directory serves as a source that exists but is no regular file. Its name is registered for
  // clean-up in case the import does create something.
  const std::string folder_name = libraryName(uniqueName("folder"));
  fs::create_directory(scratch_ / folder_name);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {(scratch_ / "tovik-test-missing.iso").string(),
       "source path does not exist: " + (scratch_ / "tovik-test-missing.iso").string()},
      {(scratch_ / folder_name).string(), "not a regular file: " + (scratch_ / folder_name).string()},
  };
  for (const auto& [source, prefix] : cases) {
    auto image = client().ImportImageFromPath(source);
    ASSERT_FALSE(image) << source;
    EXPECT_EQ(image.error().message().rfind(prefix, 0), 0) << image.error().message();
  }
  // The folder and the listing are both checked, since a file can exist without being a volume.
  EXPECT_FALSE(fs::exists(fs::path(libvirtclient::kManagedPoolPath) / folder_name)) << "half-made volume file left";
  auto images = client().GetImages();
  ASSERT_TRUE(images) << images.error().message();
  for (const auto& image : *images) EXPECT_NE(image.Name, folder_name);
}

TEST_F(StorageSystemTest, VolumeIsCreatedGrownRefusedSmallerAndDeleted) {
  definePool();
  const std::string name = "tovik-test-volume.qcow2";
  Status created = client().CreateVolume(pool_name_, {.Name = name, .SizeGB = 10});
  ASSERT_TRUE(created) << created.error().message();
  auto found = volume(name);
  ASSERT_TRUE(found);
  std::string xml = libvirtclient::TakeString(virStorageVolGetXMLDesc(found.get(), 0));
  EXPECT_NE(xml.find("<capacity unit='bytes'>10737418240</capacity>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<format type='qcow2'/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<mode>0600</mode>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<owner>64055</owner>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<group>994</group>"), std::string::npos) << xml;
  virStorageVolInfo info{};
  ASSERT_EQ(virStorageVolGetInfo(found.get(), &info), 0);
  // The limit is 1 MiB: a fresh qcow2 file holds little more than its metadata, even with a
  // capacity of 10 GiB.
  EXPECT_LT(info.allocation, 1ULL << 20) << "space was allocated in advance";

  Status grown = client().UpdateVolume(pool_name_, name, {.SizeGB = 20});
  ASSERT_TRUE(grown) << grown.error().message();
  // A new lookup refreshes the pool first, so the capacity is not the one remembered from before
  // the resize.
  ASSERT_EQ(virStorageVolGetInfo(volume(name).get(), &info), 0);
  EXPECT_EQ(info.capacity, 20 * kGiB);
  // The current size is accepted, which marks the border: 20 to 20 passes and 20 to 5 is refused.
  Status same = client().UpdateVolume(pool_name_, name, {.SizeGB = 20});
  EXPECT_TRUE(same) << same.error().message();
  Status shrunk = client().UpdateVolume(pool_name_, name, {.SizeGB = 5});
  ASSERT_FALSE(shrunk);
  EXPECT_EQ(shrunk.error().message().rfind("resize volume: virError(", 0), 0) << shrunk.error().message();

  Status deleted = client().DeleteVolume(pool_name_, name);
  ASSERT_TRUE(deleted) << deleted.error().message();
  EXPECT_FALSE(fs::exists(scratch_ / "pool" / name));
}

TEST_F(StorageSystemTest, StorageCommandsListCreateResizeAndDelete) {
  definePool();
  // No --size is given, so the 10.0 GB and 10737418240 bytes expected below are the default.
  auto created = RunTovik({"storage", "volume", "create", pool_name_, "tovik-test-cli.qcow2"});
  ASSERT_EQ(created.exit_status, 0) << created.err;
  EXPECT_EQ(created.out, "Volume 'tovik-test-cli.qcow2' created successfully in pool '" + pool_name_ + "'\n");

  auto table = RunTovik({"storage", "volume", "ls", pool_name_});
  ASSERT_EQ(table.exit_status, 0) << table.err;
  const std::string path = (scratch_ / "pool" / "tovik-test-cli.qcow2").string();
  EXPECT_EQ(table.out,
            "NAME                  CAPACITY  ALLOCATION  FORMAT  PATH\n"
            "----                  --------  ----------  ------  ----\n"
            "tovik-test-cli.qcow2  10.0 GB   0 B         N/A     " +
                path + "\n");
  auto json = RunTovik({"storage", "volume", "list", "--format", "json", pool_name_});
  ASSERT_EQ(json.exit_status, 0) << json.err;
  EXPECT_EQ(json.out, "[\n  {\n    \"name\": \"tovik-test-cli.qcow2\",\n    \"path\": \"" + path +
                          "\",\n    \"capacity_b\": 10737418240\n  }\n]\n");

  auto smaller = RunTovik({"storage", "volume", "resize", pool_name_, "tovik-test-cli.qcow2", "5G"});
  EXPECT_EQ(smaller.exit_status, 1);
  EXPECT_NE(smaller.err.find(" Failed to resize volume: resize volume: virError("), std::string::npos) << smaller.err;
  // 12288M is 12 GiB, above the present 10, and the message repeats the size as it was typed.
  auto larger = RunTovik({"storage", "volume", "resize", pool_name_, "tovik-test-cli.qcow2", "12288M"});
  ASSERT_EQ(larger.exit_status, 0) << larger.err;
  EXPECT_EQ(larger.out, "Volume 'tovik-test-cli.qcow2' resized successfully to 12288M\n");

  auto deleted = RunTovik({"storage", "volume", "delete", pool_name_, "tovik-test-cli.qcow2"});
  ASSERT_EQ(deleted.exit_status, 0) << deleted.err;
  EXPECT_EQ(deleted.out, "Volume 'tovik-test-cli.qcow2' deleted successfully from pool '" + pool_name_ + "'\n");
  auto empty = RunTovik({"storage", "volume", "list", "--format", "json", pool_name_});
  EXPECT_EQ(empty.out, "[]\n");
}

struct CommandErrorCase {
  std::vector<std::string> args;
  std::string message;  // what follows the date and time on stderr
};

TEST_F(StorageSystemTest, StorageCommandsReportErrorsAsOneFatalLine) {
  // The first four cases fail at the pool lookup. The last two name the same missing pool but
  // report the size, so the size is parsed before the pool is looked up. For "10" the last
  // character is taken as the unit, hence the complaint about 0.
  const std::vector<CommandErrorCase> cases = {
      {{"storage", "volume", "list", "tovik-test-no-pool"}, "Failed to get volumes: lookup pool: virError(Code=49, "},
      {{"storage", "volume", "create", "tovik-test-no-pool", "v", "--size", "1G"},
       "Failed to create volume: lookup pool: virError(Code=49, "},
      {{"storage", "volume", "delete", "tovik-test-no-pool", "v"},
       "Failed to delete volume: lookup storage pool: virError(Code=49, "},
      {{"storage", "volume", "resize", "tovik-test-no-pool", "v", "2G"},
       "Failed to resize volume: lookup storage pool: virError(Code=49, "},
      {{"storage", "volume", "resize", "tovik-test-no-pool", "v", "10"},
       "Invalid size format: unsupported unit: 0 (use G, M, or T)\n"},
      {{"storage", "volume", "create", "tovik-test-no-pool", "v", "--size", "-5G"},
       "Invalid size format: invalid size value: size must be a finite, non-negative number\n"},
  };
  for (const CommandErrorCase& c : cases) {
    RunResult run = RunTovik(c.args);
    EXPECT_EQ(run.exit_status, 1) << c.message;
    EXPECT_EQ(run.out, "");
    // "YYYY/MM/DD HH:MM:SS " then the message.
    ASSERT_GT(run.err.size(), 20U) << c.message;
    // The date takes 10 characters, the time 8, and two spaces make 20. The length check above
    // keeps substr within the text, and the comparison covers just the given start of the message.
    EXPECT_EQ(run.err.substr(20, c.message.size()), c.message) << run.err;
  }
}

TEST_F(StorageSystemTest, PoolListShowsTheLibraryAsActiveInTableAndJSON) {
  // Upper-case JSON is not taken as json and gives the table.
  auto table = RunTovik({"storage", "pool", "list", "--format", "JSON"});
  ASSERT_EQ(table.exit_status, 0) << table.err;
  EXPECT_EQ(table.out.rfind("NAME  ", 0), 0) << table.out;
  EXPECT_NE(table.out.find("\ntovik-image-library  "), std::string::npos) << table.out;
  auto json = RunTovik({"storage", "pool", "ls", "--format", "json"});
  ASSERT_EQ(json.exit_status, 0) << json.err;
  EXPECT_NE(json.out.find("\"name\": \"tovik-image-library\",\n    \"state\": \"Active\""), std::string::npos)
      << json.out;
}

}  // namespace
}  // namespace tovik::testsupport
