// Which disk files deletion may touch, and how it reads the disks.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "libvirtclient/vm_delete.h"
#include "support/case_name.h"

namespace tovik::libvirtclient {
namespace {

namespace fs = std::filesystem;

// One row gives a path, the folder it is tested against and the resolved path expected back. An
// empty `inside` means the call must return nothing, which also covers the folder itself and an
// empty file name.
struct PathCase {
  std::string file;
  std::string directory;
  std::string inside;  // "" when outside
};

class PathInsideDirectoryTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathInsideDirectoryTest, DecidesOnTheCleanPathWithASeparatorBoundary) {
  const PathCase& c = GetParam();
  // The answer is a path rather than a yes or no, so a caller gets the cleaned form. For example,
  // "/nowhere/images/sub/../a.qcow2" comes back as "/nowhere/images/a.qcow2". A plain prefix check
  // would wrongly accept "/nowhere/images2/a.qcow2", so the match has to end at a separator.
  auto inside = pathInsideDirectory(c.file, c.directory);
  if (c.inside.empty()) {
    EXPECT_FALSE(inside) << c.file << " -> " << inside.value_or("");
  } else {
    ASSERT_TRUE(inside) << c.file;
    EXPECT_EQ(inside->string(), c.inside);
  }
}

// Folders that do not exist on the host, so no link resolution applies.
INSTANTIATE_TEST_SUITE_P(
    Lexical, PathInsideDirectoryTest,
    ::testing::Values(PathCase{"/nowhere/images/a.qcow2", "/nowhere/images", "/nowhere/images/a.qcow2"},
                      PathCase{"/nowhere/images/sub/../a.qcow2", "/nowhere/images", "/nowhere/images/a.qcow2"},
                      PathCase{"/nowhere//images/./deep/a.qcow2", "/nowhere/images", "/nowhere/images/deep/a.qcow2"},
                      PathCase{"/nowhere/images2/a.qcow2", "/nowhere/images", ""},
                      PathCase{"/nowhere/imagesa.qcow2", "/nowhere/images", ""},
                      PathCase{"/nowhere/images/../other/a.qcow2", "/nowhere/images", ""},
                      PathCase{"/nowhere/images", "/nowhere/images", ""},
                      PathCase{"/nowhere/images/", "/nowhere/images", ""},
                      PathCase{"/nowhere/images/a.qcow2/", "/nowhere/images", "/nowhere/images/a.qcow2"},
                      PathCase{"/nowhere/images2/", "/nowhere/images", ""},
                      PathCase{"/nowhere/images/..", "/nowhere/images", ""},
                      PathCase{"/nowhere/images/.", "/nowhere/images", ""}, PathCase{"", "/nowhere/images", ""},
                      PathCase{"/elsewhere/a.qcow2", "/nowhere/images", ""}),
    [](const auto& info) { return std::to_string(info.index) + "_" + testsupport::CaseName(info.param.file); });

TEST(PathInsideDirectory, RelativePathsStartAtTheWorkingDirectory) {
  fs::path cwd = fs::current_path();
  // The expected value goes through `weakly_canonical` because the working directory may itself be
  // reached through a link, and the returned path has links resolved.
  auto inside = pathInsideDirectory("a/b.qcow2", cwd);
  ASSERT_TRUE(inside);
  EXPECT_EQ(*inside, fs::weakly_canonical(cwd) / "a" / "b.qcow2");
  EXPECT_FALSE(pathInsideDirectory("../b.qcow2", cwd));
}

TEST(PathInsideDirectory, LinkedFoldersAreResolved) {
  // `mkdtemp` overwrites the X characters in place, so the pattern must be a writable array and
  // not a string literal.
  char pattern[] = "/tmp/tovik-paths-XXXXXX";
  fs::path root = mkdtemp(pattern);
  fs::create_directories(root / "images" / "real");
  fs::create_directory(root / "outside");
  fs::create_directory_symlink(root / "outside", root / "images" / "out-link");
  fs::create_directory_symlink(root / "images", root / "images-link");

  // By its text this path lies under images, but out-link leads to the sibling folder, so the
  // decision must follow the link. The file a.qcow2 is never created, so resolution has to cope
  // with a missing last part.
  EXPECT_FALSE(pathInsideDirectory((root / "images/out-link/a.qcow2").string(), root / "images"));
  auto via_link = pathInsideDirectory((root / "images-link/real/a.qcow2").string(), root / "images");
  ASSERT_TRUE(via_link);
  // The reverse case: the text lies outside images, yet the link leads into it, and the result
  // names the real folder instead of the link.
  EXPECT_EQ(*via_link, root / "images" / "real" / "a.qcow2");
  // `remove_all` deletes symlinks themselves and does not follow them.
  fs::remove_all(root);
}

TEST(ReadDiskSources, ReadsEveryDiskInOrderAndRefusesBrokenXML) {
  auto disks = readDiskSources(
      "<domain><devices>"
      "<disk device='disk'><source file='/a.qcow2'/></disk>"
      "<interface type='network'/>"
      "<disk device='cdrom'><source pool='p' volume='v'/></disk>"
      "<disk device='disk'><source dev='/dev/sdb'/></disk>"
      "</devices></domain>");
  ASSERT_TRUE(disks);
  // Four device elements go in and three entries come out, because the interface is skipped.
  ASSERT_EQ(disks->size(), 3U);
  EXPECT_EQ((*disks)[0].device, "disk");
  EXPECT_EQ((*disks)[0].file, "/a.qcow2");
  EXPECT_EQ((*disks)[1].device, "cdrom");
  EXPECT_EQ((*disks)[1].pool, "p");
  EXPECT_EQ((*disks)[1].volume, "v");
  // A block device source fills neither `file` nor `pool`, yet the disk keeps its entry and its
  // place in the order.
  EXPECT_EQ((*disks)[2].file, "");
  EXPECT_EQ((*disks)[2].pool, "");
  // Empty text and an unclosed document are failures, not an empty list, so a caller can tell "no
  // disks" from "could not read the disks".
  EXPECT_FALSE(readDiskSources(""));
  EXPECT_FALSE(readDiskSources("<domain><devices>"));
}

}  // namespace
}  // namespace tovik::libvirtclient
