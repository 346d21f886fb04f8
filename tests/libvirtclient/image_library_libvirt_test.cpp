// The managed image library on libvirt's test driver. Each test writes its own
// node file whose managed pool lives in a fresh temporary folder, so the
// import's copy writes real files there (the test driver itself keeps no files:
// a deleted volume's file stays, see the system tests for that).

#include <gtest/gtest.h>
#include <libvirt/libvirt.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/records_json.h"
#include "core/xml_text.h"
#include "libvirtclient/client.h"
#include "libvirtclient/image_library_records.h"
#include "support/temp_dir.h"

namespace tovik::libvirtclient {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary and closes at the end of the statement, so the content is on file
// before the next step reads it.
void writeFile(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

// A file that cannot be opened reads as empty text, so a comparison with non-empty content also
// shows that the file exists.
std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Gives each test its own folder with an images part for the pool and a sources part for files to
// import. SetUp does not create the client: a test calls open() first, and may put files into the
// images folder before that to see how a new client treats them.
class ImageLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    images_ = root_ / "images";
    fs::create_directory(images_);
    sources_ = root_ / "sources";
    fs::create_directory(sources_);
  }
  // Closes the client while the temporary folder still exists.
  void TearDown() override { client_.reset(); }

  // Opens a client over a node file whose managed pool holds the volumes.
  void open(const std::string& volumes_xml = "") {
    // The folder's path goes into XML text and is therefore escaped; the volumes are already XML
    // and go in as they are.
    writeFile(root_ / "node.xml", "<node><pool type='dir'><name>tovik-image-library</name><target><path>" +
                                      core::EscapeXML(images_.string()) + "</path></target>" + volumes_xml +
                                      "</pool></node>");
    auto opened = NewClient("test://" + (root_ / "node.xml").string(), "isos", "templates");
    ASSERT_TRUE(opened) << opened.error().message();
    client_ = std::move(opened).value();
  }

  // Sorts the names, so that tests do not depend on the order of the listing. A failed listing is
  // recorded as a test failure and gives an empty list.
  std::vector<std::string> imageNames() {
    auto images = client_->GetImages();
    // EXPECT and not ASSERT, because the fatal macros return without a value and do not compile in
    // a function that returns one.
    EXPECT_TRUE(images) << images.error().message();
    std::vector<std::string> names;
    if (images) {
      for (const auto& image : *images) names.push_back(image.Name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  void removeManagedPool() {
    StoragePoolPtr pool(virStoragePoolLookupByName(client_->connection(), kManagedPoolName));
    ASSERT_TRUE(pool);
    // The pool has to be stopped before it can be undefined, since libvirt refuses to undefine an
    // active pool.
    ASSERT_EQ(virStoragePoolDestroy(pool.get()), 0);
    ASSERT_EQ(virStoragePoolUndefine(pool.get()), 0);
  }

  // Declared first and so destroyed last, after the client and the paths.
  testsupport::TempDir dir_;
  fs::path root_, images_, sources_;
  std::unique_ptr<Client> client_;
};

// The two entries differ on purpose: one has an upper-case extension and a size in bytes, the
// other a lower-case one and a size in units of G.
constexpr const char* kTwoVolumes =
    "<volume type='file'><name>Debian-12.ISO</name><capacity unit='bytes'>657457152</capacity></volume>"
    "<volume type='file'><name>jammy.qcow2</name><capacity unit='G'>2</capacity></volume>";

// The split is purely textual and does not resolve anything: "/x/.." gives "..", so the result is
// not always a usable file name and callers must reject such sources themselves.
TEST(ImageNameFromPath, IsThePartAfterTheLastSlash) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/srv/isos/debian.iso", "debian.iso"},
      {"debian.iso", "debian.iso"},
      {"a/b", "b"},
      {"/trailing/", ""},
      {"/", ""},
      {"", ""},
      {"/x/..", ".."},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(imageNameFromPath(path), name) << path;
}

// The name occurs twice, as the volume's name and at the end of its path, and has to be escaped in
// both places. Quotes are expected as the numeric forms &#34; and &#39;, and line breaks and
// indentation are part of the comparison.
TEST(ImportVolumeXML, IsTheSevenLinesWithTheNameEscaped) {
  EXPECT_EQ(importVolumeXML("a<b>&\"'.iso", "/var/lib/tovik/images"),
            "<volume>\n"
            "      <name>a&lt;b&gt;&amp;&#34;&#39;.iso</name>\n"
            "      <capacity unit=\"bytes\">0</capacity>\n"
            "      <target>\n"
            "        <path>/var/lib/tovik/images/a&lt;b&gt;&amp;&#34;&#39;.iso</path>\n"
            "      </target>\n"
            "    </volume>");
}

TEST_F(ImageLibraryTest, ListsEveryVolumeAsAnImageTypedByItsName) {
  open(kTwoVolumes);
  auto images = client_->GetImages();
  ASSERT_TRUE(images) << images.error().message();
  ASSERT_EQ(images->size(), 2U);
  for (const core::Image& image : *images) {
    EXPECT_EQ(image.ID, image.Name);
    EXPECT_EQ(image.Pool, "tovik-image-library");
    EXPECT_EQ(image.Path, (images_ / image.Name).string());
    // The upper-case .ISO must still give the type "iso", so the extension is matched without
    // regard to case.
    bool iso = image.Name == "Debian-12.ISO";
    EXPECT_EQ(image.Type, iso ? "iso" : "template") << image.Name;
    // A capacity of 2 G is 2 << 30 = 2147483648 bytes.
    EXPECT_EQ(image.SizeB, iso ? 657457152ULL : 2ULL << 30) << image.Name;
  }
}

TEST_F(ImageLibraryTest, AnEmptyLibraryListsAsAnEmptyArray) {
  open();
  auto images = client_->GetImages();
  ASSERT_TRUE(images) << images.error().message();
  // Clients of the JSON must get an array even when there is nothing to list, and not null.
  EXPECT_EQ(core::EncodeJSON(*images), "[]");
}

// The handles are collected while both volumes exist and one volume is deleted afterwards. Its
// handle is still held but its info can no longer be read, which is what happens when a volume
// disappears during a listing.
TEST_F(ImageLibraryTest, SkipsAVolumeWhoseInfoCannotBeRead) {
  open(kTwoVolumes);
  StoragePoolPtr pool(virStoragePoolLookupByName(client_->connection(), kManagedPoolName));
  virStorageVolPtr* raw = nullptr;
  int count = virStoragePoolListAllVolumes(pool.get(), &raw, 0);
  ASSERT_EQ(count, 2);
  // From here on the StorageVolPtr elements hold the volumes, so none has to be freed by hand.
  std::vector<StorageVolPtr> handles = AdoptList<StorageVolPtr>(raw, count);
  StorageVolPtr doomed(virStorageVolLookupByName(pool.get(), "jammy.qcow2"));
  ASSERT_EQ(virStorageVolDelete(doomed.get(), 0), 0);

  std::vector<core::Image> images = managedImagesFrom(handles);
  ASSERT_EQ(images.size(), 1U);
  EXPECT_EQ(images[0].Name, "Debian-12.ISO");
  // The failed read of the skipped volume must not remain as libvirt's last error on this thread,
  // where a later check could take it for its own.
  EXPECT_EQ(virGetLastError(), nullptr);
}

TEST_F(ImageLibraryTest, ImportCopiesTheFileIntoTheLibraryWithMode0644) {
  open();
  // 3 MiB of a pattern that repeats every 251 bytes. As 251 is prime, it does not line up with
  // power-of-two buffer sizes, so a block that is lost, repeated or swapped changes the content.
  std::string content(3 << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 251);
  writeFile(sources_ / "Ubuntu-24.04.ISO", content);
  ::chmod((sources_ / "Ubuntu-24.04.ISO").c_str(), 0600);

  auto image = client_->ImportImageFromPath((sources_ / "Ubuntu-24.04.ISO").string());
  ASSERT_TRUE(image) << image.error().message();
  EXPECT_EQ(image->Name, "Ubuntu-24.04.ISO");
  EXPECT_EQ(image->ID, "Ubuntu-24.04.ISO");
  EXPECT_EQ(image->Type, "iso");
  EXPECT_EQ(image->Pool, "tovik-image-library");
  EXPECT_EQ(image->Path, (images_ / "Ubuntu-24.04.ISO").string());
  EXPECT_EQ(readFile(image->Path), content);
  // The source was set to 0600, so 0644 shows that the import sets the mode itself and does not
  // take it over from the source.
  EXPECT_EQ(fs::status(image->Path).permissions(), fs::perms(0644));
  EXPECT_EQ(imageNames(), std::vector<std::string>{"Ubuntu-24.04.ISO"});
}

// The name holds a quote, an ampersand and angle brackets, so it has to pass through the volume
// XML and come back unchanged, both in the record and as the file's name.
TEST_F(ImageLibraryTest, ImportOfAQcow2IsATemplateAndAMarkupNameStaysText) {
  open();
  const std::string name = "odd <&'\">.qcow2";
  writeFile(sources_ / name, "qcow");
  auto image = client_->ImportImageFromPath((sources_ / name).string());
  ASSERT_TRUE(image) << image.error().message();
  EXPECT_EQ(image->Name, name);
  EXPECT_EQ(image->Type, "template");
  EXPECT_EQ(readFile(images_ / name), "qcow");
}

// One import that must fail. The first field also becomes the gtest name, so it is limited to
// letters, digits and underscores.
struct ImportErrorCase {
  std::string what;
  std::string source;  // relative to the sources folder unless absolute
  // May hold %s, which the test replaces with the full source path, because the temporary folder's
  // name is known only at run time.
  std::string message_prefix;
};

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ImportErrorTest : public ImageLibraryTest, public ::testing::WithParamInterface<ImportErrorCase> {};

TEST_P(ImportErrorTest, FailsAndLeavesNoVolumeBehind) {
  // The library starts with one volume, which serves both as the taken name and as the single
  // entry that must remain after each failure.
  open("<volume type='file'><name>taken.iso</name><capacity unit='bytes'>1</capacity></volume>");
  writeFile(sources_ / "taken.iso", "new content");
  fs::create_directory(sources_ / "a-folder");
  std::string source = GetParam().source;
  // Joined as text and not normalised, so endings such as "/", "/.." and "/." reach the client as
  // written.
  if (!source.starts_with("/")) source = (sources_ / source).string();
  std::string prefix = GetParam().message_prefix;
  // For the missing file the expected text becomes "source path does not exist: " followed by the
  // sources folder and "/no-such-file.iso".
  if (prefix.find("%s") != std::string::npos) prefix.replace(prefix.find("%s"), 2, source);

  auto image = client_->ImportImageFromPath(source);
  ASSERT_FALSE(image);
  // rfind with position 0 tests just the start of the text, so the result is 0 exactly when the
  // message begins with the prefix.
  EXPECT_EQ(image.error().message().rfind(prefix, 0), 0) << image.error().message();
  EXPECT_EQ(imageNames(), std::vector<std::string>{"taken.iso"});
}

// The unreadable case needs a source that passes the check for a regular file and fails later:
// /proc/self/mem is reported as regular, but reading it from offset 0 fails. This reaches the copy
// step, where a volume left behind would show in the listing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImportErrorTest,
    ::testing::Values(ImportErrorCase{"missing", "no-such-file.iso", "source path does not exist: %s"},
                      ImportErrorCase{"missing_folder", "/tmp/tovik-test-no-such-folder/x.iso",
                                      "source path does not exist: %s"},
                      ImportErrorCase{"name_taken", "taken.iso", "failed to create volume: virError(Code="},
                      // Only regular files are imported: folders are refused before any volume exists.
                      ImportErrorCase{"folder", "a-folder", "not a regular file: %s"},
                      ImportErrorCase{"trailing_slash", "a-folder/", "not a regular file: %s"},
                      ImportErrorCase{"parent_name", "a-folder/..", "not a regular file: %s"},
                      ImportErrorCase{"dot_name", "a-folder/.", "not a regular file: %s"},
                      ImportErrorCase{"device", "/dev/null", "not a regular file: /dev/null"},
                      ImportErrorCase{"unreadable", "/proc/self/mem",
                                      "failed to copy file: failed to copy file contents: read /proc/self/mem: "}),
    [](const auto& info) { return info.param.what; });

// The file appears whole under its name; the listing never shows the hidden
// file of an import still being copied.
TEST_F(ImageLibraryTest, ImportLeavesOnlyTheWholeFileAndTheListingSkipsPartialOnes) {
  // This volume exists only in the node file and has no file on disk, so it tests the filter of
  // the listing without disturbing the check of the folder.
  open("<volume type='file'><name>.tovik-partial-AbC123</name><capacity unit='bytes'>5</capacity></volume>");
  writeFile(sources_ / "disk.qcow2", std::string(1 << 20, 'q'));
  auto image = client_->ImportImageFromPath((sources_ / "disk.qcow2").string());
  ASSERT_TRUE(image) << image.error().message();
  EXPECT_EQ(readFile(images_ / "disk.qcow2"), std::string(1 << 20, 'q'));
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(images_)) files.push_back(entry.path().filename().string());
  // The folder itself is read here because the listing hides partial files and could not reveal
  // one that was left behind.
  EXPECT_EQ(files, std::vector<std::string>{"disk.qcow2"});
  EXPECT_EQ(imageNames(), std::vector<std::string>{"disk.qcow2"});

  // A source whose own name starts with the reserved prefix is refused: it would be hidden from
  // the listing after the import and taken for an abandoned copy when a client is next opened.
  writeFile(sources_ / ".tovik-partial-x", "x");
  auto hidden = client_->ImportImageFromPath((sources_ / ".tovik-partial-x").string());
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().message(), "failed to create volume: invalid image name: .tovik-partial-x");
}

// A file of that name already in the folder (not a volume libvirt knows) is
// never replaced.
TEST_F(ImageLibraryTest, ImportNeverReplacesAFileInTheFolder) {
  // No volume is declared, so libvirt has no reason to refuse the name; the conflict has to come
  // from the check of the folder.
  open();
  writeFile(images_ / "user.iso", "the user's own file");
  writeFile(sources_ / "user.iso", "new content");
  auto image = client_->ImportImageFromPath((sources_ / "user.iso").string());
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().message(), "failed to create volume: destination exists: " + (images_ / "user.iso").string());
  EXPECT_EQ(image.error().kind(), core::ErrorKind::kConflict);
  EXPECT_EQ(readFile(images_ / "user.iso"), "the user's own file");
  // The refused import must not leave a volume entry under that name either.
  EXPECT_EQ(imageNames(), std::vector<std::string>{});
}

// Opening a client removes what a killed import left in the pool's folder.
TEST_F(ImageLibraryTest, ANewClientRemovesAbandonedPartialFiles) {
  // Both files are written before open(), because the clean-up happens while the client is being
  // opened. Just the .tovik-partial- prefix marks a file for removal; a leading dot alone does
  // not.
  writeFile(images_ / ".tovik-partial-dead01", "half an image");
  writeFile(images_ / ".user-hidden", "not ours");
  open();
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(images_)) files.push_back(entry.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{".user-hidden"});
}

TEST_F(ImageLibraryTest, DeleteRemovesTheNamedImageOnly) {
  open(kTwoVolumes);
  Status deleted = client_->DeleteImage("jammy.qcow2");
  ASSERT_TRUE(deleted) << deleted.error().message();
  // Checks the listing and not the folder, as the test driver deletes no files.
  EXPECT_EQ(imageNames(), std::vector<std::string>{"Debian-12.ISO"});
}

TEST_F(ImageLibraryTest, DeleteOfAnUnknownImageFailsAndChangesNothing) {
  open(kTwoVolumes);
  Status deleted = client_->DeleteImage("nope.iso");
  ASSERT_FALSE(deleted);
  // Code 50 is libvirt's error for a missing storage volume; the text after the comma is left
  // open.
  EXPECT_EQ(deleted.error().message().rfind("image not found: virError(Code=50, ", 0), 0) << deleted.error().message();
  EXPECT_EQ(imageNames().size(), 2U);
}

// The pool is removed after the client has opened, so each operation has to look it up again and
// report its absence, code 49, with the same prefix.
TEST_F(ImageLibraryTest, EveryOperationNamesAMissingManagedPool) {
  open(kTwoVolumes);
  removeManagedPool();
  // The source has to exist, otherwise the import could fail on the missing file instead of the
  // missing pool.
  writeFile(sources_ / "x.iso", "x");
  const std::string prefix = "managed image pool not found: virError(Code=49, ";
  auto images = client_->GetImages();
  ASSERT_FALSE(images);
  EXPECT_EQ(images.error().message().rfind(prefix, 0), 0) << images.error().message();
  auto imported = client_->ImportImageFromPath((sources_ / "x.iso").string());
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error().message().rfind(prefix, 0), 0) << imported.error().message();
  Status deleted = client_->DeleteImage("jammy.qcow2");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message().rfind(prefix, 0), 0) << deleted.error().message();
}

}  // namespace
}  // namespace tovik::libvirtclient
