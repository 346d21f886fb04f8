// The temporary files of settings writes: a killed writer's is removed by the
// next load or write, a live writer's and every other file stay.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/settings_file.h"
#include "config/support/config_test_support.h"
#include "core/unique_fd.h"
#include "support/temp_dir.h"

namespace tovik::config {
namespace {

using testing::MapEnvironment;
using testsupport::FileMode;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

using Names = std::vector<std::string>;

// Whether a temporary is abandoned is decided by its lock: dead01 has the same name pattern as
// live01, but nobody holds a lock on it.
TEST(SettingsTemporariesTest, LoadAndWriteRemoveOnlyAbandonedTemporaries) {
  TempDir dir;
  const std::string path = dir.Join("config.json");
  WriteFile(path, R"({"api_key": "k"})", 0640);
  WriteFile(dir.Join(".config.json.tmp-dead01"), R"({"api_ke)");
  WriteFile(dir.Join(".other.json.tmp-abcdef"), "another file's");
  WriteFile(dir.Join("notes.txt"), "the user's");
  WriteFile(dir.Join(".config.json.tmp-live01"), "being written");
  // An flock lock belongs to the open file description, so this descriptor conflicts with one the
  // loader opens itself, and the test can play the live writer without a second process.
  core::UniqueFd live(::open(dir.Join(".config.json.tmp-live01").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(live.get(), LOCK_EX | LOCK_NB), 0);

  auto loaded = LoadConfig(path, MapEnvironment({}));
  ASSERT_TRUE(loaded) << loaded.error().message();
  // The vectors are compared in order, so entries() has to return sorted names.
  EXPECT_EQ(dir.entries(), (Names{".config.json.tmp-live01", ".other.json.tmp-abcdef", "config.json", "notes.txt"}));

  // Closing the descriptor drops the lock, which turns live01 into an abandoned file that the
  // write below must remove along with dead02.
  live.reset();
  WriteFile(dir.Join(".config.json.tmp-dead02"), "{");
  ASSERT_TRUE(WriteSettingsFile(path, "{\"api_key\": \"new\"}\n"));
  EXPECT_EQ(dir.entries(), (Names{".other.json.tmp-abcdef", "config.json", "notes.txt"}));
  EXPECT_EQ(ReadFile(path), "{\"api_key\": \"new\"}\n");
  // The replaced file keeps the 0640 it was created with.
  EXPECT_EQ(FileMode(path), 0640U);
}

}  // namespace
}  // namespace tovik::config
