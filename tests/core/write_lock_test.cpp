// Locked temporaries on real files: a leftover nobody holds is removed, the
// file or folder a live writer holds stays, and nothing else is touched.

#include "core/write_lock.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace tovik::core {
namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

using Names = std::vector<std::string>;

// One folder holds a case for each rule: matching leftovers, a name without the prefix, a link, a
// fifo and a file still held by its writer.
TEST(WriteLockTest, RemovesOnlyUnheldEntriesWithThePrefixAndSuffix) {
  const TempDir dir;
  WriteFile(dir.Join(".tmp-dead"), "left by a killed writer");
  WriteFile(dir.Join(".tmp-other.keep"), "suffix differs");
  WriteFile(dir.Join("user.txt"), "not ours");
  std::filesystem::create_directories(dir.Join(".tmp-folder/inner"));
  WriteFile(dir.Join(".tmp-folder/inner/file"), "x");
  ASSERT_EQ(::symlink(dir.Join("user.txt").c_str(), dir.Join(".tmp-link").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.Join(".tmp-fifo").c_str(), 0600), 0);
  // The call replaces the XXXXXX in this string with the name it made, so the lines below can look
  // the file up through it.
  std::string live = dir.Join(".tmp-XXXXXX");
  auto held = CreateLockedTemporary(live, 0600);
  ASSERT_TRUE(held) << held.error().message();
  EXPECT_EQ(testsupport::FileMode(live), 0600U);

  // An empty suffix matches any ending, so the .keep file goes too. The link and the fifo have the
  // prefix but stay, being neither regular files nor folders.
  Names removed = RemoveAbandonedTemporaries(dir.path().string(), ".tmp-", "");
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (Names{".tmp-dead", ".tmp-folder", ".tmp-other.keep"}));
  const std::string live_name = std::filesystem::path(live).filename().string();
  Names expected{".tmp-fifo", ".tmp-link", live_name, "user.txt"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.entries(), expected);

  // The .keep file went in the call before, and no name still there has that ending.
  EXPECT_EQ(RemoveAbandonedTemporaries(dir.path().string(), ".tmp-", ".keep"), Names{});
  held->reset();  // the writer ends: its file is a leftover now
  EXPECT_EQ(RemoveAbandonedTemporaries(dir.path().string(), ".tmp-"), Names{live_name});
  EXPECT_EQ(RemoveAbandonedTemporaries(dir.Join("missing"), ".tmp-"), Names{});
}

TEST(WriteLockTest, HeldFolderStays) {
  const TempDir dir;
  std::filesystem::create_directory(dir.Join("upload-a"));
  WriteFile(dir.Join("upload-a/image.iso"), "arriving");
  // The lock sits on the folder's own descriptor, so holding it protects the folder together with
  // the image inside.
  UniqueFd folder(::open(dir.Join("upload-a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(LockForWriting(folder.get(), dir.Join("upload-a")));
  EXPECT_EQ(RemoveAbandonedTemporaries(dir.path().string(), "upload-"), Names{});
  // Closing the descriptor gives up the lock, after which the folder is removed although it is not
  // empty.
  folder.reset();
  EXPECT_EQ(RemoveAbandonedTemporaries(dir.path().string(), "upload-"), Names{"upload-a"});
  EXPECT_EQ(dir.entries(), Names{});
}

TEST(WriteLockTest, OpenLockedRefusesASecondWriterAndKeepsTheContent) {
  const TempDir dir;
  const std::string path = dir.Join("img.part");
  WriteFile(path, "old content");
  auto first = OpenLocked(path, 0644);
  ASSERT_TRUE(first) << first.error().message();
  // Both opens come from this one process, so the lock has to belong to the open file, not to the
  // process.
  auto second = OpenLocked(path, 0644);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), ErrorKind::kConflict);
  // A result of 0 from rfind at position 0 means the message starts with this text.
  EXPECT_EQ(second.error().message().rfind("lock " + path + ": ", 0), 0) << second.error().message();
  EXPECT_EQ(testsupport::ReadFile(path), "old content");
  first->reset();
  // The result is a temporary that ends with this statement, so nothing stays locked.
  EXPECT_TRUE(OpenLocked(path, 0644));
  auto created = OpenLocked(dir.Join("new.part"), 0600);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_TRUE(std::filesystem::exists(dir.Join("new.part")));
}

// A removal of leftovers running while writers create their temporaries (a
// command's start-up during the server's import). A new file looks abandoned
// until its writer locks it; one the removal takes then is left to it, so
// every creation succeeds and ends with its writer holding the file its name
// names. Without that, some 1-4 of the 3000 were removed under their writer.
TEST(WriteLockTest, TemporariesCreatedDuringARemovalAreNeverLostToIt) {
  const TempDir dir;
  std::atomic<bool> writing{true};
  std::thread sweeper([&] {
    while (writing) RemoveAbandonedTemporaries(dir.path().string(), ".tmp-");
  });
  int failed = 0;
  std::string refusal;
  int lost = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string path = dir.Join(".tmp-XXXXXX");
    auto held = CreateLockedTemporary(path, 0600);
    if (!held) {
      ++failed;
      refusal = held.error().message();
      continue;
    }
    struct stat opened {};
    struct stat named {};
    ::fstat(held->get(), &opened);
    if (::stat(path.c_str(), &named) != 0 || named.st_ino != opened.st_ino) ++lost;
    ::unlink(path.c_str());
  }
  writing = false;
  sweeper.join();
  EXPECT_EQ(failed, 0) << "creations refused, the last: " << refusal;
  EXPECT_EQ(lost, 0) << "temporaries removed under their writer";
}

}  // namespace
}  // namespace tovik::core
