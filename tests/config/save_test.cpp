/*
 * Exercises SaveConfig, which writes a Config as JSON and carries over the one setting that Config
 * does not hold, a string "api_key" read from the existing file. Many tests therefore plant an old
 * file first, save, and then inspect the text, the permission bits and the folder's entries. The
 * failure tests save in a child process, because they give up root or lower a resource limit,
 * which must not affect later tests. After a failed save the old content has to be intact.
 */
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/support/config_test_support.h"
#include "support/temp_dir.h"

namespace tovik::config {
namespace {

using testing::MapEnvironment;
using testsupport::FileMode;
using testsupport::FolderEntries;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Compared byte for byte, so key order, the indentation of two spaces and the final newline all
// matter. A new or renamed setting has to be added here as well.
constexpr const char* kTypedDefaults = R"({
  "server": {
    "host": "0.0.0.0",
    "port": 5550,
    "read_timeout": 30,
    "write_timeout": 30
  },
  "security": {
    "rate_limit_requests": 100,
    "rate_limit_burst": 20,
    "passphrase_hash": ""
  },
  "libvirt": {
    "uri": "qemu:///system",
    "iso_pool": "isos",
    "template_pool": "templates",
    "image_pool_path": "/var/lib/tovik/images"
  },
  "logging": {
    "level": "INFO",
    "format": "json"
  }
}
)";

class SaveConfigTest : public ::testing::Test {
 protected:
  // The .tovik folder does not exist at first. Tests that plant an old file create it themselves;
  // the others leave that to SaveConfig.
  std::string path() const { return dir_.Join(".tovik/config.json"); }

  TempDir dir_;
};

TEST_F(SaveConfigTest, WritesTheTypedLayoutAndCreatesTheFolder) {
  ASSERT_TRUE(SaveConfig(Config{}, path()));
  EXPECT_EQ(ReadFile(path()), kTypedDefaults);
  EXPECT_EQ(FileMode(dir_.Join(".tovik")), 0755u);
  EXPECT_EQ(FileMode(path()), 0600u);
}

TEST_F(SaveConfigTest, KeepsAStringAPIKeyAtTheEnd) {
  std::filesystem::create_directory(dir_.Join(".tovik"));
  WriteFile(path(), R"({"api_key": "k<1>&", "server": {"port": 1}})", 0600);
  Config config;
  config.Security.PassphraseHash = "$2b$12$hash";
  ASSERT_TRUE(SaveConfig(config, path()));
  const std::string text = ReadFile(path());
  EXPECT_TRUE(text.ends_with("    \"format\": \"json\"\n  },\n  \"api_key\": \"k\\u003c1\\u003e\\u0026\"\n}\n"))
      << text;
  EXPECT_NE(text.find("\"passphrase_hash\": \"$2b$12$hash\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"port\": 5550"), std::string::npos) << text;
}

// The loaded Config has no field for the key, so it survives only because SaveConfig reads the old
// file again before replacing it.
TEST_F(SaveConfigTest, APIKeySurvivesLoadAndSave) {
  std::filesystem::create_directory(dir_.Join(".tovik"));
  const std::string key(64, 'a');
  WriteFile(path(), R"({"api_key": ")" + key + R"(", "server": {"port": 6000}})", 0600);
  auto config = LoadConfig(path(), MapEnvironment({}));
  ASSERT_TRUE(config) << config.error().message();
  config->Security.PassphraseHash = "new hash";
  ASSERT_TRUE(SaveConfig(*config, path()));
  auto again = LoadConfig(path(), MapEnvironment({}));
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->Server.Port, 6000);
  EXPECT_EQ(again->Security.PassphraseHash, "new hash");
  EXPECT_NE(ReadFile(path()).find("\"api_key\": \"" + key + "\""), std::string::npos);
}

// A number, an object or null is not carried over. Old content that is no JSON object, or no JSON
// at all, does not stop the save either; it is simply replaced.
TEST_F(SaveConfigTest, APIKeyThatIsNoStringIsDropped) {
  std::filesystem::create_directory(dir_.Join(".tovik"));
  const char* cases[] = {
      R"({"api_key": 42})", R"({"api_key": {"a": 1}})", R"({"api_key": null})", "[1]", "not json", ""};
  for (const auto* old_text : cases) {
    WriteFile(path(), old_text, 0600);
    ASSERT_TRUE(SaveConfig(Config{}, path())) << old_text;
    EXPECT_EQ(ReadFile(path()), kTypedDefaults) << old_text;
  }
}

// What counts is the type, not the length: an empty string is still a string and stays, unlike
// null.
TEST_F(SaveConfigTest, EmptyStringAPIKeyIsKept) {
  std::filesystem::create_directory(dir_.Join(".tovik"));
  WriteFile(path(), R"({"api_key": ""})", 0600);
  ASSERT_TRUE(SaveConfig(Config{}, path()));
  EXPECT_TRUE(ReadFile(path()).ends_with("  },\n  \"api_key\": \"\"\n}\n"));
}

// LoadConfig merges variables into the same Config that is saved later, so an override becomes
// permanent. The second load runs without variables and still sees the host.
TEST_F(SaveConfigTest, EnvironmentHostIsSavedIntoTheFile) {
  auto config = LoadConfig(path(), MapEnvironment({{"TOVIK_SERVER_HOST", "192.0.2.7"}}));
  ASSERT_TRUE(config) << config.error().message();
  config->Security.PassphraseHash = "hash";
  ASSERT_TRUE(SaveConfig(*config, path()));
  auto reloaded = LoadConfig(path(), MapEnvironment({}));
  ASSERT_TRUE(reloaded) << reloaded.error().message();
  EXPECT_EQ(reloaded->Server.Host, "192.0.2.7");
}

TEST_F(SaveConfigTest, RoundTripsEveryValue) {
  Config config;
  // Aggregate initialisation follows the declaration order of the fields: host, port, read
  // timeout, write timeout. Reordering them would change what this test saves.
  config.Server = {"::1", 1, 2, 3};
  config.Security = {4, 5, "h"};
  config.Libvirt = {"test:///default", "a<b", "c&d", "/e>f"};
  config.Logging = {"ERROR", "text"};
  ASSERT_TRUE(SaveConfig(config, path()));
  // The escaping must be visible in the file yet undone by loading, which the comparisons with
  // "a<b" and the others below confirm.
  EXPECT_EQ(ReadFile(path()).find('<'), std::string::npos);
  auto loaded = LoadConfig(path(), MapEnvironment({}));
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->Server.Host, "::1");
  EXPECT_EQ(loaded->Server.WriteTimeout, 3);
  EXPECT_EQ(loaded->Security.RateLimitBurst, 5);
  EXPECT_EQ(loaded->Libvirt.ISOPool, "a<b");
  EXPECT_EQ(loaded->Libvirt.TemplatePool, "c&d");
  EXPECT_EQ(loaded->Libvirt.ImagePoolPath, "/e>f");
  EXPECT_EQ(loaded->Logging.Level, "ERROR");
}

// An existing file keeps its permission bits, whereas a new one gets 0600. The folder listing
// would reveal a leftover temporary file.
TEST_F(SaveConfigTest, RewriteKeepsTheModeAndLeavesNoTemporaryFile) {
  std::filesystem::create_directory(dir_.Join(".tovik"));
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0644}}) {
    WriteFile(path(), "{}", mode);
    ASSERT_TRUE(SaveConfig(Config{}, path()));
    EXPECT_EQ(FileMode(path()), mode);
    EXPECT_EQ(FolderEntries(dir_.Join(".tovik")), std::vector<std::string>{"config.json"});
  }
}

TEST_F(SaveConfigTest, NewFileIsPrivateWhateverTheUmask) {
  // With a umask of 0 nothing is masked out, so the 0600 has to come from SaveConfig itself. The
  // umask belongs to the whole process and is restored before the first ASSERT, which could leave
  // the test early.
  const mode_t previous = ::umask(0);
  const auto status = SaveConfig(Config{}, path());
  ::umask(previous);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(FileMode(path()), 0600u);
}

// The save has to go through the link: the link itself stays, and its target receives the new text
// along with the key that was read from it.
TEST_F(SaveConfigTest, SymbolicLinkKeepsPointingAtTheFile) {
  WriteFile(dir_.Join("real.json"), "{\"api_key\": \"k\"}", 0600);
  std::filesystem::create_directory(dir_.Join(".tovik"));
  std::filesystem::create_symlink(dir_.Join("real.json"), path());
  ASSERT_TRUE(SaveConfig(Config{}, path()));
  EXPECT_TRUE(std::filesystem::is_symlink(path()));
  EXPECT_TRUE(ReadFile(dir_.Join("real.json")).ends_with("\"api_key\": \"k\"\n}\n"));
}

// Gives up root in the child, so that folder permissions apply.
void dropPrivileges() {
  // An ordinary user is subject to folder permissions already, so there is nothing to give up.
  if (::geteuid() != 0) return;
  // The group has to change first, because after setuid the process no longer has the right to
  // change it. _Exit ends the child without running the exit handlers inherited from the test
  // program.
  if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(90);
}

// The exit status is reversed on purpose: 0 means that the save failed, as the callers expect, and
// 1 that it succeeded. The text sent to report_fd tells them why it failed.
int reportSave(int report_fd, const std::string& path) {
  const auto status = SaveConfig(Config{}, path);
  const std::string report = status ? "saved" : status.error().message();
  if (::write(report_fd, report.data(), report.size()) < 0) return 91;
  return status ? 1 : 0;
}

// The file is writable for everyone and the folder for no one, so a save that overwrote the file
// in place would succeed and be caught here. The outer folder gets 0755 so that the child can
// still reach the path after changing its user.
TEST_F(SaveConfigTest, ReadOnlyFolderFailsAndKeepsTheOldFile) {
  const std::string folder = dir_.Join(".tovik");
  std::filesystem::create_directory(folder);
  const std::string old_text = "{\"api_key\": \"keep me\"}";
  WriteFile(path(), old_text, 0666);  // writable in place, but the folder is not
  ::chmod(dir_.path().c_str(), 0755);
  ::chmod(folder.c_str(), 0555);
  const auto child = testing::RunInChild([&](int report_fd) {
    dropPrivileges();
    return reportSave(report_fd, path());
  });
  EXPECT_EQ(child.exit_status, 0) << child.output;
  EXPECT_NE(child.output.find("permission denied"), std::string::npos) << child.output;
  EXPECT_EQ(ReadFile(path()), old_text);
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"config.json"});
}

TEST_F(SaveConfigTest, FullDiskKeepsTheOldFile) {
  const std::string folder = dir_.Join(".tovik");
  std::filesystem::create_directory(folder);
  const std::string old_text = "{\"api_key\": \"keep me\", \"server\": {\"port\": 6000}}";
  WriteFile(path(), old_text, 0600);
  const auto child = testing::RunInChild([&](int report_fd) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Growing a file past the limit raises SIGXFSZ, which would end the child by default. As it is
    // ignored, the write returns an error instead, as on a full disk. The JSON text is well over
    // 64 bytes, so the limit is certain to be hit.
    const rlimit limit{64, 64};  // files may not grow past 64 bytes
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 92;
    return reportSave(report_fd, path());
  });
  EXPECT_EQ(child.exit_status, 0) << child.output;
  EXPECT_NE(child.output.find("write "), std::string::npos) << child.output;
  EXPECT_EQ(ReadFile(path()), old_text);
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"config.json"});
}

// An old file that cannot be opened may hold a key, so the save must fail rather than drop it,
// unlike for content that can be read but not parsed. The folder is writable for everyone, so only
// the file's own mode stands in the way.
TEST_F(SaveConfigTest, UnreadableOldFileIsNotOverwritten) {
  const std::string folder = dir_.Join(".tovik");
  std::filesystem::create_directory(folder);
  // Root's 0600 file is closed to the child once it gives up root.
  WriteFile(path(), "{\"api_key\": \"secret\"}", ::geteuid() == 0 ? 0600 : 0200);
  ::chmod(dir_.path().c_str(), 0755);
  ::chmod(folder.c_str(), 0777);
  const auto child = testing::RunInChild([&](int report_fd) {
    dropPrivileges();
    return reportSave(report_fd, path());
  });
  EXPECT_EQ(child.exit_status, 0) << child.output;
  EXPECT_EQ(child.output, "open " + path() + ": permission denied");
  ::chmod(path().c_str(), 0600);
  // The owner's read permission had to be restored first, since without root the file was planted
  // with mode 0200.
  EXPECT_EQ(ReadFile(path()), "{\"api_key\": \"secret\"}");
}

// "plain" is a regular file, so the folder for config.json can be neither found nor created, and
// the system's reason has to reach the message.
TEST_F(SaveConfigTest, PathThroughAFileFails) {
  WriteFile(dir_.Join("plain"), "x");
  const auto status = SaveConfig(Config{}, dir_.Join("plain/config.json"));
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().message().find("not a directory"), std::string::npos) << status.error().message();
}

}  // namespace
}  // namespace tovik::config
