/*
 * Covers what the repository does with names and folders, apart from the transfer itself: how an
 * identifier becomes a path, when an image counts as downloaded, and which checks end a download
 * early. The error tests follow the order of a download: an unknown identifier is refused before
 * anything is created, an existing file is kept, and the storage folder is then made with its
 * parents. No server is needed, as the entries point at a local port where the connection is
 * expected to fail.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imagerepository/image_repository.h"
#include "support/temp_dir.h"

namespace tovik::imagerepository {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

CloudImage entry(const std::string& id) {
  CloudImage image;
  image.ID = id;
  image.URL = "http://127.0.0.1:1/never-fetched";  // these tests stop before any request
  image.Type = "template";
  return image;
}

TEST(ImageRepositoryTest, PathIsTheIdentifierWithTheQcow2Suffix) {
  const ImageRepository repository("/var/lib/tovik/image-repository", {entry("debian-12")});
  EXPECT_EQ(repository.GetDownloadedImagePath("debian-12"), "/var/lib/tovik/image-repository/debian-12.qcow2");
  // The path is composed without consulting the list, so an unlisted identifier gets one too and
  // the result does not show that the image exists.
  EXPECT_EQ(repository.GetDownloadedImagePath("not-listed"), "/var/lib/tovik/image-repository/not-listed.qcow2");
  struct Case {
    const char* storage;
    const char* expected;
  };
  // The folder is normalised first: doubled and trailing slashes and "." parts vanish. An empty
  // folder gives a relative name, "x.qcow2", and not one at the root.
  for (const Case& test : std::vector<Case>{{"/srv/images/", "/srv/images/x.qcow2"},
                                            {"/srv//images/./", "/srv/images/x.qcow2"},
                                            {"./images", "images/x.qcow2"},
                                            {"", "x.qcow2"}}) {
    EXPECT_EQ(ImageRepository(test.storage, {}).GetDownloadedImagePath("x"), test.expected) << test.storage;
  }
}

TEST(ImageRepositoryTest, DownloadedMeansTheFinalFileExists) {
  const TempDir dir;
  const std::string storage = dir.Join("repo");
  ASSERT_EQ(::mkdir(storage.c_str(), 0755), 0);
  WriteFile(storage + "/debian-12.qcow2", "image");
  WriteFile(storage + "/not-listed.qcow2", "image");
  // Must not count as downloaded, since its name goes on after ".qcow2".
  WriteFile(storage + "/fedora-42.qcow2.part", "half an image");
  // Lies exactly where "../outside" plus the suffix would lead from the storage folder, so a plain
  // existence check on the joined path would wrongly report true.
  WriteFile(dir.Join("outside.qcow2"), "not ours");
  const ImageRepository repository(storage, {entry("debian-12"), entry("fedora-42"), entry("alpine-3.22")});

  struct Case {
    const char* id;
    bool downloaded;
  };
  for (const Case& test : std::vector<Case>{{"debian-12", true},
                                            {"not-listed", true},
                                            {"fedora-42", false},
                                            {"alpine-3.22", false},
                                            {"../outside", false},
                                            {"", false},
                                            {"..", false}}) {
    EXPECT_EQ(repository.IsImageDownloaded(test.id), test.downloaded) << test.id;
  }
}

TEST(ImageRepositoryTest, UnknownIdentifierTouchesNothing) {
  const TempDir dir;
  const ImageRepository repository(dir.Join("repo"), {entry("debian-12")});
  // Identifiers match only as a whole: a prefix, another case, a trailing blank and an empty
  // string are each refused.
  for (const char* id : {"debian", "DEBIAN-12", "debian-12 ", ""}) {
    const core::Status status = repository.DownloadImage(id);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(), std::string("image not found: ") + id);
  }
  // Even the storage folder is absent, which shows that the identifier is looked up before the
  // folder is created.
  EXPECT_TRUE(dir.entries().empty());
}

// The content is deliberately no valid image: a file under the final name is kept whatever it
// holds, and no partial file appears next to it.
TEST(ImageRepositoryTest, ExistingFileIsNeverReplaced) {
  const TempDir dir;
  WriteFile(dir.Join("debian-12.qcow2"), "incomplete, from elsewhere");
  const ImageRepository repository(dir.path(), {entry("debian-12")});
  const core::Status status = repository.DownloadImage("debian-12");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "image already exists: debian-12.qcow2");
  EXPECT_EQ(ReadFile(dir.Join("debian-12.qcow2")), "incomplete, from elsewhere");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"debian-12.qcow2"});
}

TEST(ImageRepositoryTest, StorageFolderIsCreatedWithItsParents) {
  const TempDir dir;
  const std::string storage = dir.Join("a/b/c");
  const ImageRepository repository(storage, {entry("debian-12")});
  // With a umask of 0 the folders show the exact mode that was requested. Under the common 022, a
  // request for 0777 would also come out as 0755 and go unnoticed. The old mask is put back before
  // the first assertion that could leave the test.
  const mode_t previous = ::umask(0);
  const core::Status status = repository.DownloadImage("debian-12");
  ::umask(previous);
  ASSERT_FALSE(status.has_value());  // port 1 refuses the request itself
  EXPECT_EQ(status.error().message().rfind("failed to download image: ", 0), 0u) << status.error().message();
  for (const std::string& folder : {dir.Join("a"), dir.Join("a/b"), storage}) {
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
    // The mask drops the file type bits from st_mode and keeps the permissions together with the
    // setuid, setgid and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0755u) << folder;
  }
  EXPECT_TRUE(std::filesystem::is_empty(storage));  // no partial file left
}

// A regular file stands where a parent folder is needed. The error names that file, the part of
// the path that blocks the creation, and not the full storage path.
TEST(ImageRepositoryTest, StorageFolderThatCannotBeCreated) {
  const TempDir dir;
  WriteFile(dir.Join("plain-file"), "");
  const ImageRepository repository(dir.Join("plain-file/repo"), {entry("debian-12")});
  const core::Status status = repository.DownloadImage("debian-12");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(),
            "failed to create storage directory: mkdir " + dir.Join("plain-file") + ": not a directory");
}

}  // namespace
}  // namespace tovik::imagerepository
