// The streamed file copy of the image import, on real files.

#include "host/file_copy.h"
#include "support/case_name.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tovik::host {
namespace {

namespace fs = std::filesystem;
using core::Status;

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string.
std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The i / 4096 term shifts the pattern by one per block: byte 0 is 0 and byte 4096 is 1. Without
// it every 4096-byte block would be the same, and a copy that swapped or repeated blocks could
// pass unnoticed.
std::string patterned(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + i / 4096) % 256);
  return content;
}

class CopyFileTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = dir_.path(); }

  // The temporary stream closes at the end of its statement, so the content is in the file before
  // the path is returned. An existing file of that name is replaced.
  fs::path write(const std::string& name, const std::string& content) {
    std::ofstream(root_ / name, std::ios::binary) << content;
    return root_ / name;
  }

  testsupport::TempDir dir_;
  fs::path root_;
};

struct SizeCase {
  std::size_t size;
  CopyMethod method;
};

class CopyFileSizeTest : public CopyFileTest, public ::testing::WithParamInterface<SizeCase> {};

// The destination exists beforehand, longer than the source and with mode 0600, so leftover bytes
// or an untouched mode would show up.
TEST_P(CopyFileSizeTest, CopiesEveryByteAndSetsMode0644) {
  const std::string content = patterned(GetParam().size);
  fs::path source = write("source", content);
  fs::path destination = write("destination", patterned(GetParam().size + 5000));  // longer: truncated
  ::chmod(destination.c_str(), 0600);
  Status copied = CopyFile(source, destination, root_.string(), GetParam().method);
  ASSERT_TRUE(copied) << copied.error().message();
  // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of binary content, as
  // EXPECT_EQ would.
  EXPECT_TRUE(readFile(destination) == content) << "content differs";
  EXPECT_EQ(fs::status(destination).permissions(), fs::perms(0644));
}

constexpr std::size_t kMiB = 1 << 20;

// Both methods get the empty file, a single byte and sizes a few bytes past a whole MiB, where the
// last piece is a partial one.
INSTANTIATE_TEST_SUITE_P(
    Sizes, CopyFileSizeTest,
    ::testing::Values(SizeCase{0, CopyMethod::kKernelFirst}, SizeCase{1, CopyMethod::kKernelFirst},
                      SizeCase{kMiB + 1, CopyMethod::kKernelFirst}, SizeCase{17 * kMiB + 3, CopyMethod::kKernelFirst},
                      SizeCase{0, CopyMethod::kReadWrite}, SizeCase{1, CopyMethod::kReadWrite},
                      SizeCase{kMiB, CopyMethod::kReadWrite}, SizeCase{3 * kMiB + 7, CopyMethod::kReadWrite}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores and must be unique, so size and
      // method are joined into one word.
      return std::to_string(info.param.size) +
             (info.param.method == CopyMethod::kReadWrite ? "_bytes_read_write" : "_bytes_kernel_first");
    });

TEST_F(CopyFileTest, CreatesAMissingDestinationWithMode0644WhateverTheUmask) {
  fs::path source = write("source", "abc");
  // Creating the file with 0644 under this umask would leave 0600, so the mode has to be set
  // explicitly. The umask is process-wide and is put back before the assertion, which may leave
  // the test early.
  mode_t previous = ::umask(0077);
  Status copied = CopyFile(source, root_ / "new", root_.string());
  ::umask(previous);
  ASSERT_TRUE(copied) << copied.error().message();
  EXPECT_EQ(readFile(root_ / "new"), "abc");
  EXPECT_EQ(fs::status(root_ / "new").permissions(), fs::perms(0644));
}

// /proc files report size 0; the kernel copy must not take that for the end.
TEST_F(CopyFileTest, CopiesAFileThatReportsNoSize) {
  Status copied = CopyFile("/proc/self/status", root_ / "status", root_.string());
  ASSERT_TRUE(copied) << copied.error().message();
  EXPECT_NE(readFile(root_ / "status").find("Pid:"), std::string::npos);
}

TEST_F(CopyFileTest, GivesTheDestinationTheOwnerAndGroupOfTheFolder) {
  // Changing a file's owner to another user takes privileges, so an ordinary run skips this test.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to other users";
  fs::create_directory(root_ / "owned");
  ASSERT_EQ(::chown((root_ / "owned").c_str(), 12345, 23456), 0);
  fs::path source = write("source", "abc");
  // The copy lands in the test folder, not in the owned one. Its owner must therefore come from
  // the third argument and not from the parent of the destination.
  Status copied = CopyFile(source, root_ / "copy", (root_ / "owned").string());
  ASSERT_TRUE(copied) << copied.error().message();
  struct stat status {};
  ASSERT_EQ(::stat((root_ / "copy").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 12345U);
  EXPECT_EQ(status.st_gid, 23456U);
}

TEST_F(CopyFileTest, LeavesTheOwnerWhenTheFolderCannotBeExamined) {
  fs::path source = write("source", "abc");
  // Taking over the owner is not a condition for success: when the folder cannot be examined, the
  // copy still succeeds and the file stays with the user who created it.
  Status copied = CopyFile(source, root_ / "copy", (root_ / "no-such-folder").string());
  ASSERT_TRUE(copied) << copied.error().message();
  struct stat status {};
  ASSERT_EQ(::stat((root_ / "copy").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, ::geteuid());
}

// Counts the space really taken on disk, in units of 512 bytes on Linux, which shows holes that
// the file size hides. Gives -1 if the file cannot be examined.
blkcnt_t allocatedBlocks(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_blocks : -1;
}

// A sparse image: data at both ends and in the middle, holes between and a
// trailing hole; the copy must read back the same and stay as sparse.
TEST_F(CopyFileTest, KeepsTheHolesOfASparseFile) {
  const fs::path source = root_ / "sparse";
  {
    std::ofstream file(source, std::ios::binary);
    file << patterned(5000);
    // Seeking past the end and then writing leaves the skipped range unallocated on file systems
    // that support holes.
    file.seekp(64 * kMiB);
    file << patterned(70000);
    file.seekp(200 * kMiB);
    file << "end";
  }
  // Growing the file writes no data, so the range after "end" at 200 MiB is a hole up to 256 MiB.
  // A copy that stops at the last data would come out too short.
  fs::resize_file(source, 256 * kMiB);
  // The destination starts with 1000 bytes of older content, which must not show through.
  Status copied = CopyFile(source, write("copy", patterned(1000)), root_.string());
  ASSERT_TRUE(copied) << copied.error().message();
  EXPECT_EQ(fs::file_size(root_ / "copy"), 256 * kMiB);
  EXPECT_TRUE(readFile(root_ / "copy") == readFile(source)) << "content differs";
  // The slack of 64 blocks is 32 KiB, for differences in how the file system allocates. Filling
  // the holes would bring the copy to 256 MiB, or 524288 blocks.
  EXPECT_LE(allocatedBlocks(root_ / "copy"), allocatedBlocks(source) + 64) << "holes were filled";
}

TEST_F(CopyFileTest, MoveGivesUpTheSourceUnderTheNewNameWithMode0644) {
  const std::string content = patterned(3 * kMiB + 11);
  fs::path source = write("staged", content);
  ::chmod(source.c_str(), 0600);
  // The staged file has mode 0600, and a plain rename would carry that along, so the 0644 expected
  // below has to be set as part of the move.
  Status moved = PlaceFile(source, root_ / "image", root_.string(), Transfer::kMove);
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_FALSE(fs::exists(source));
  EXPECT_TRUE(readFile(root_ / "image") == content);
  EXPECT_EQ(fs::status(root_ / "image").permissions(), fs::perms(0644));
  // A move with no source fails with the same wording as a copy, naming the opening of the source.
  Status missing = PlaceFile(root_ / "nope", root_ / "other", root_.string(), Transfer::kMove);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "failed to open source file: open " + (root_ / "nope").string() + ": no such file or directory");
}

// The names directly in the folder, sorted.
std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
  std::sort(found.begin(), found.end());
  return found;
}

TEST_F(CopyFileTest, PlaceFileCopiesOrMovesWholeAndNeverOverAnExistingFile) {
  const std::string content = patterned(2 * kMiB + 5);
  fs::path source = write("source", content);
  fs::create_directory(root_ / "pool");
  Status copied = PlaceFile(source, root_ / "pool" / "a.qcow2", root_.string(), Transfer::kCopy);
  ASSERT_TRUE(copied) << copied.error().message();
  EXPECT_TRUE(readFile(root_ / "pool" / "a.qcow2") == content);
  EXPECT_EQ(fs::status(root_ / "pool" / "a.qcow2").permissions(), fs::perms(0644));
  EXPECT_TRUE(fs::exists(source));

  // Either kind of transfer reports a conflict when the name is taken. The refused move must also
  // leave the source in place, or the image would be lost.
  for (Transfer transfer : {Transfer::kCopy, Transfer::kMove}) {
    Status refused = PlaceFile(source, root_ / "pool" / "a.qcow2", root_.string(), transfer);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), core::ErrorKind::kConflict);
    EXPECT_EQ(refused.error().message(), "destination exists: " + (root_ / "pool" / "a.qcow2").string());
  }
  EXPECT_TRUE(fs::exists(source));
  EXPECT_EQ(names(root_ / "pool"), std::vector<std::string>{"a.qcow2"});  // no hidden file left behind

  // The source survived both refusals, so the same file can now be moved to a free name.
  Status moved = PlaceFile(source, root_ / "pool" / "b.qcow2", root_.string(), Transfer::kMove);
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_FALSE(fs::exists(source));
  EXPECT_TRUE(readFile(root_ / "pool" / "b.qcow2") == content);
  EXPECT_EQ(names(root_ / "pool"), (std::vector<std::string>{"a.qcow2", "b.qcow2"}));

  // A folder as source can be opened but not read, so this failure comes after the copy has begun.
  // The listing below checks that no partial file stays in the pool.
  Status failed = PlaceFile(root_ / "pool", root_ / "pool" / "c.qcow2", root_.string(), Transfer::kCopy);
  ASSERT_FALSE(failed);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(failed.error().message().rfind("failed to copy file contents: read ", 0), 0) << failed.error().message();
  EXPECT_EQ(names(root_ / "pool"), (std::vector<std::string>{"a.qcow2", "b.qcow2"}));
}

TEST_F(CopyFileTest, AbandonedPartialFilesAreRemovedAndOnlyThose) {
  write(".tovik-partial-dead01", "half");
  write("image.qcow2", "whole");
  write(".hidden-user-file", "not ours");
  EXPECT_TRUE(IsPartialFileName(".tovik-partial-dead01"));
  // The leading dot is part of the partial name, so a similar visible file is not taken for one.
  EXPECT_FALSE(IsPartialFileName("tovik-partial-x"));
  // The result lists the names that were removed. Finished images and hidden files with other
  // names stay.
  EXPECT_EQ(RemoveAbandonedPartialFiles(root_.string()), std::vector<std::string>{".tovik-partial-dead01"});
  EXPECT_EQ(names(root_), (std::vector<std::string>{".hidden-user-file", "image.qcow2"}));
}

struct CopyErrorCase {
  // Becomes the test name, so it may hold only letters, digits and underscores.
  std::string what;
  std::string source;       // relative to the test folder
  std::string destination;  // relative to the test folder
  std::string message;      // %r stands for the test folder
};

class CopyFileErrorTest : public CopyFileTest, public ::testing::WithParamInterface<CopyErrorCase> {};

TEST_P(CopyFileErrorTest, NamesTheFailingStep) {
  // Every case gets a file "source" and a folder "folder"; the other names in the table do not
  // exist yet.
  write("source", "abc");
  fs::create_directory(root_ / "folder");
  Status copied = CopyFile(root_ / GetParam().source, root_ / GetParam().destination, root_.string());
  ASSERT_FALSE(copied);
  std::string expected = GetParam().message;
  // The folder is known only at run time, so its path is filled in here. The loop runs until no
  // placeholder is left, so the path itself must not contain one.
  for (std::size_t at; (at = expected.find("%r")) != std::string::npos;) expected.replace(at, 2, root_.string());
  EXPECT_EQ(copied.error().message(), expected);
}

// The cases fail at opening the source, creating the destination and reading, in that order. A
// folder can be opened for reading, so as a source it fails only at the first read; as a
// destination it already fails at the open for writing.
INSTANTIATE_TEST_SUITE_P(
    Cases, CopyFileErrorTest,
    ::testing::Values(CopyErrorCase{"missing_source", "nope", "copy",
                                    "failed to open source file: open %r/nope: no such file or directory"},
                      CopyErrorCase{
                          "missing_destination_folder", "source", "no-folder/copy",
                          "failed to create destination file: open %r/no-folder/copy: no such file or directory"},
                      CopyErrorCase{"destination_is_a_folder", "source", "folder",
                                    "failed to create destination file: open %r/folder: is a directory"},
                      CopyErrorCase{"source_is_a_folder", "folder", "copy",
                                    "failed to copy file contents: read %r/folder: is a directory"}),
    [](const auto& info) { return info.param.what; });

}  // namespace
}  // namespace tovik::host
