/*
 * Runs the api-key command as a child process and compares its standard output, character for
 * character, with the expected report. HOME points to a temporary directory made for each test and
 * removed after it, so the tests alone decide which config.json the command finds there. A
 * generated key is not known in advance, so it is cut out of the output and the whole report is
 * rebuilt around it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cmd/support/serve_process.h"

namespace tovik::cmd::testing {
namespace {

namespace fs = std::filesystem;

const std::string kNote =
    "📝 Note: No existing API key found. Generated a new one.\n"
    "   Start the server first with 'tovik serve' to generate and save a key.\n\n";

std::string expectedReport(const std::string& key) {
  return "🔑 Tovik API Key: " + key + "\n\nUse this key in the Authorization header:\n  Authorization: Bearer " + key +
         "\n\n⚠️  WARNING: Keep this key secure!\n";
}

class APIKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/tovik-apikey-home-XXXXXX";
    home_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(home_); }

  void store(const std::string& text) {
    fs::create_directories(home_ / ".tovik");
    std::ofstream(home_ / ".tovik" / "config.json") << text;
  }
  std::string run(int& status) {
    TovikChild child({{"api-key"}, {{"HOME", home_.string()}, {"TOVIK_LIBVIRT_URI", "test:///no/such.xml"}}});
    status = child.Wait();
    return child.Out();
  }
  // The key of a fresh-key report, "" when the report is not one.
  std::string freshKey(const std::string& out) {
    if (!out.starts_with(kNote)) return "";
    // A key of another length, or extra text after the report, makes the comparison with the
    // rebuilt report fail and gives "".
    std::string key = out.substr(kNote.size() + std::string("🔑 Tovik API Key: ").size(), 64);
    return out == kNote + expectedReport(key) ? key : "";
  }

  fs::path home_;
};

TEST_F(APIKeyTest, WithoutAStoredKeyPrintsTheNotesAndAFreshKeyEachRun) {
  int status = -1;
  std::string first = freshKey(run(status));
  EXPECT_EQ(status, 0);
  std::string second = freshKey(run(status));
  ASSERT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, second);
  EXPECT_FALSE(fs::exists(home_ / ".tovik" / "config.json")) << "the fresh key is not stored";
}

TEST_F(APIKeyTest, AStoredKeyIsPrintedWithoutNotes) {
  store(R"({"api_key": "stored-key-123", "server": {"port": 0}})");
  // The second run shows that printing leaves the stored key as it was.
  for (int i = 0; i < 2; ++i) {
    int status = -1;
    EXPECT_EQ(run(status), expectedReport("stored-key-123"));
    EXPECT_EQ(status, 0);
  }
}

TEST_F(APIKeyTest, UnusableKeysCountAsAbsent) {
  // Each store() replaces the previous file, so one home serves all five texts.
  for (const char* text : {R"({"api_key": ""})", R"({"api_key": 7})", R"({"api_key": ["x"]})", "not json", "[]"}) {
    store(text);
    int status = -1;
    EXPECT_EQ(freshKey(run(status)).size(), 64u) << text;
    EXPECT_EQ(status, 0) << text;
  }
}

}  // namespace
}  // namespace tovik::cmd::testing
