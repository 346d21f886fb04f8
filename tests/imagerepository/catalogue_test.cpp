// The catalogue as its callers use it: every built-in entry is one the
// repository can look up and store safely, an unknown name is refused, and
// the test override file replaces the whole list (or is ignored when bad).

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "imagerepository/catalogue.h"
#include "imagerepository/image_repository.h"
#include "support/temp_dir.h"

namespace tovik::imagerepository {
namespace {

// Sets the override variable for one test.
class OverrideFile {
 public:
  explicit OverrideFile(const std::string& path) { ::setenv(kTestCatalogueVariable, path.c_str(), 1); }
  ~OverrideFile() { ::unsetenv(kTestCatalogueVariable); }
  OverrideFile(const OverrideFile&) = delete;
  OverrideFile& operator=(const OverrideFile&) = delete;
};

TEST(CatalogueTest, EveryBuiltInEntryIsStoredUnderItsOwnFileName) {
  const ImageRepository repository = NewImageRepository();
  EXPECT_EQ(repository.StoragePath(), kDefaultStoragePath);
  const std::vector<CloudImage>& images = repository.GetImages();
  ASSERT_FALSE(images.empty());
  std::set<std::string> ids;
  for (const CloudImage& image : images) {
    SCOPED_TRACE(image.ID);
    EXPECT_TRUE(ids.insert(image.ID).second) << "identifiers are unique";
    EXPECT_EQ(image.ID.find_first_of("/\\ "), std::string::npos) << "a plain file name";
    EXPECT_EQ(repository.GetDownloadedImagePath(image.ID),
              std::string(kDefaultStoragePath) + "/" + image.ID + ".qcow2");
    EXPECT_FALSE(image.Name.empty());
    EXPECT_EQ(image.Type, "template");
    EXPECT_GT(image.SizeGB, 0.0);
    EXPECT_EQ(image.URL.rfind("https://", 0), 0u) << image.URL;
    if (!image.ChecksumURL.empty()) {
      EXPECT_EQ(image.ChecksumURL.rfind("https://", 0), 0u) << image.ChecksumURL;
    }
  }
}

TEST(CatalogueTest, AnUnknownNameIsNotFound) {
  testsupport::TempDir dir;
  const ImageRepository repository(dir.path().string(), getDefaultImages());
  for (const std::string id : {"no-such-image", "", "../etc"}) {
    core::Status downloaded = repository.DownloadImage(id);
    ASSERT_FALSE(downloaded) << id;
    EXPECT_EQ(downloaded.error().kind(), core::ErrorKind::kNotFound) << id;
    EXPECT_EQ(downloaded.error().message(), "image not found: " + id);
    EXPECT_FALSE(repository.IsImageDownloaded(id)) << id;
  }
}

TEST(CatalogueTest, EachCallGivesAFreshCopy) {
  std::vector<CloudImage> first = getDefaultImages();
  const std::vector<CloudImage> untouched = getDefaultImages();
  first[0].ID = "changed";
  first.pop_back();
  const std::vector<CloudImage> second = getDefaultImages();
  ASSERT_EQ(second.size(), untouched.size());
  EXPECT_EQ(second[0].ID, untouched[0].ID);
}

TEST(CatalogueTest, TheOverrideFileReplacesTheFolderAndTheEntries) {
  testsupport::TempDir dir;
  const std::string path = dir.Join("catalogue.json");
  testsupport::WriteFile(path, R"({"storage_path": ")" + dir.path().string() +
                                   R"(", "images": [{"id": "tovik-test-tiny", "name": "Tiny", )"
                                   R"("url": "http://127.0.0.1:1/tiny.qcow2", "size_gb": 0.1, "type": "template"}]})");
  OverrideFile set(path);
  const ImageRepository repository = NewImageRepository();
  EXPECT_EQ(repository.StoragePath(), dir.path().string());
  ASSERT_EQ(repository.GetImages().size(), 1u);
  EXPECT_EQ(repository.GetImages()[0].ID, "tovik-test-tiny");
  EXPECT_EQ(repository.GetDownloadedImagePath("tovik-test-tiny"), dir.path().string() + "/tovik-test-tiny.qcow2");
  EXPECT_FALSE(repository.DownloadImage(getDefaultImages()[0].ID)) << "the built-in entries are gone";
}

TEST(CatalogueTest, ABadOverrideFileIsReportedAndTheBuiltInListServes) {
  testsupport::TempDir dir;
  const struct {
    std::string what;
    std::string text;  // "" for no file at all
    std::string reported;
  } cases[] = {
      {"missing file", "", "cannot open "},
      {"not JSON", "images", ""},
      {"no folder", R"({"storage_path": "", "images": []})", "storage_path is empty"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.Join(c.what + ".json");
    if (!c.text.empty()) testsupport::WriteFile(path, c.text);
    OverrideFile set(path);
    ::testing::internal::CaptureStderr();
    const ImageRepository repository = NewImageRepository();
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(repository.StoragePath(), kDefaultStoragePath) << c.what;
    EXPECT_EQ(repository.GetImages().size(), getDefaultImages().size()) << c.what;
    EXPECT_EQ(printed.rfind(std::string(kTestCatalogueVariable) + " ignored: ", 0), 0u) << c.what << ": " << printed;
    EXPECT_NE(printed.find(c.reported), std::string::npos) << c.what << ": " << printed;
  }
}

}  // namespace
}  // namespace tovik::imagerepository
