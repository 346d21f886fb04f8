// The completion scripts of the three shells load in their shells.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/program.h"
#include "support/run_tovik.h"
#include "support/temp_dir.h"

namespace tovik::cmd {
namespace {

using testsupport::RunResult;
using testsupport::RunTovik;

TEST(CompletionScripts, LoadInBashZshAndFish) {
  testsupport::TempDir dir;
  for (const std::string shell : {"bash", "zsh", "fish"}) {
    SCOPED_TRACE(shell);
    RunResult result = RunTovik({"completion", shell});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_NE(result.out.find("tovik storage pool ls"), std::string::npos);
    EXPECT_NE(result.out.find("--output"), std::string::npos);
    const std::string file = (dir.path() / ("tovik." + shell)).string();
    std::ofstream(file) << result.out;
    core::Status parsed = host::RunHostProgram({shell, "-n", file});
    EXPECT_TRUE(parsed) << shell << " -n " << file << ": " << parsed.error().message();
  }
}

// Sourced in a real shell, the words after "tovik storage" are offered.
TEST(CompletionScripts, OfferTheWordsOfThePathTyped) {
  testsupport::TempDir dir;
  const std::string bash_file = (dir.path() / "tovik.bash").string();
  std::ofstream(bash_file) << RunTovik({"completion", "bash"}).out;
  const std::string bash_out = (dir.path() / "bash.out").string();
  core::Status bash = host::RunHostProgram({"bash", "-c",
                                            "source \"$1\"; COMP_WORDS=(tovik storage po); COMP_CWORD=2; _tovik; "
                                            "printf '%s\\n' \"${COMPREPLY[@]}\" > \"$2\"",
                                            "bash", bash_file, bash_out});
  ASSERT_TRUE(bash) << bash.error().message();
  std::ifstream bash_in(bash_out);
  std::string bash_words((std::istreambuf_iterator<char>(bash_in)), {});
  EXPECT_EQ(bash_words, "pool\n");

  const std::string fish_file = (dir.path() / "tovik.fish").string();
  std::ofstream(fish_file) << RunTovik({"completion", "fish"}).out;
  const std::string fish_out = (dir.path() / "fish.out").string();
  core::Status fish = host::RunHostProgram(
      {"fish", "-c", "source $argv[1]; __tovik_words 'tovik storage' > $argv[2]", fish_file, fish_out});
  ASSERT_TRUE(fish) << fish.error().message();
  std::ifstream fish_in(fish_out);
  std::string fish_words((std::istreambuf_iterator<char>(fish_in)), {});
  EXPECT_NE(fish_words.find("pool volume"), std::string::npos) << fish_words;
}

}  // namespace
}  // namespace tovik::cmd
