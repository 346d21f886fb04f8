#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/support/config_test_support.h"
#include "support/temp_dir.h"

namespace tovik::config {
namespace {

using testing::MapEnvironment;
using testsupport::TempDir;
using testsupport::WriteFile;

// Spells out the defaults as literals instead of comparing with Config{}, so an accidental change
// of a default is noticed.
void expectDefaults(const Config& config) {
  EXPECT_EQ(config.Server.Host, "0.0.0.0");
  EXPECT_EQ(config.Server.Port, 5550);
  EXPECT_EQ(config.Server.ReadTimeout, 30);
  EXPECT_EQ(config.Server.WriteTimeout, 30);
  EXPECT_EQ(config.Security.RateLimitRequests, 100);
  EXPECT_EQ(config.Security.RateLimitBurst, 20);
  EXPECT_EQ(config.Security.PassphraseHash, "");
  EXPECT_EQ(config.Libvirt.URI, "qemu:///system");
  EXPECT_EQ(config.Libvirt.ISOPool, "isos");
  EXPECT_EQ(config.Libvirt.TemplatePool, "templates");
  EXPECT_EQ(config.Libvirt.ImagePoolPath, "/var/lib/tovik/images");
  EXPECT_EQ(config.Logging.Level, "INFO");
  EXPECT_EQ(config.Logging.Format, "json");
}

class LoadConfigTest : public ::testing::Test {
 protected:
  // Writes to the same path on each call, so the loops below replace the previous case's content.
  // The returned path goes straight into LoadConfig.
  std::string settings(const std::string& text) {
    const std::string path = dir_.Join("config.json");
    WriteFile(path, text, 0600);
    return path;
  }

  // GoogleTest builds a new fixture for each test, so no test finds the files of another.
  TempDir dir_;
};

// A missing file is not an error, unlike one that exists but cannot be read or parsed. The
// defaults must also pass Validate on their own.
TEST_F(LoadConfigTest, NoFileNoVariablesGivesTheDefaults) {
  auto config = LoadConfig(dir_.Join("missing.json"), MapEnvironment({}));
  ASSERT_TRUE(config) << config.error().message();
  expectDefaults(*config);
  EXPECT_TRUE(Validate(*config));
}

// An empty path argument selects the default location, here below the HOME that the map supplies.
TEST_F(LoadConfigTest, DefaultLocationUnderHome) {
  std::filesystem::create_directory(dir_.Join(".tovik"));
  WriteFile(dir_.Join(".tovik/config.json"), R"({"server":{"host":"10.0.0.1"}})");
  auto config = LoadConfig("", MapEnvironment({{"HOME", dir_.path()}}));
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->Server.Host, "10.0.0.1");
}

TEST_F(LoadConfigTest, FileWithOnlyAPort) {
  auto config = LoadConfig(settings(R"({"server": {"port": 8080}})"), MapEnvironment({}));
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->Server.Port, 8080);
  // Puts the one changed field back, so that the helper can check that the remaining settings kept
  // their defaults.
  config->Server.Port = 5550;
  expectDefaults(*config);
}

// Each value differs from its default, so a key that is not read shows up as a failed comparison.
// The api_key and the unknown object must not make the load fail.
TEST_F(LoadConfigTest, FileOverridesEveryKey) {
  const auto path = settings(R"({
    "server": {"host": "127.0.0.1", "port": 1, "read_timeout": 2, "write_timeout": 3},
    "security": {"rate_limit_requests": 4, "rate_limit_burst": 5, "passphrase_hash": "$2b$12$x"},
    "libvirt": {"uri": "test:///default", "iso_pool": "i", "template_pool": "t", "image_pool_path": "/p"},
    "logging": {"level": "WARN", "format": "text"},
    "api_key": "ignored by typed loading",
    "unknown": {"nested": true}
  })");
  auto config = LoadConfig(path, MapEnvironment({}));
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->Server.Host, "127.0.0.1");
  EXPECT_EQ(config->Server.Port, 1);
  EXPECT_EQ(config->Server.ReadTimeout, 2);
  EXPECT_EQ(config->Server.WriteTimeout, 3);
  EXPECT_EQ(config->Security.RateLimitRequests, 4);
  EXPECT_EQ(config->Security.RateLimitBurst, 5);
  EXPECT_EQ(config->Security.PassphraseHash, "$2b$12$x");
  EXPECT_EQ(config->Libvirt.URI, "test:///default");
  EXPECT_EQ(config->Libvirt.ISOPool, "i");
  EXPECT_EQ(config->Libvirt.TemplatePool, "t");
  EXPECT_EQ(config->Libvirt.ImagePoolPath, "/p");
  EXPECT_EQ(config->Logging.Level, "WARN");
  EXPECT_EQ(config->Logging.Format, "text");
}

// Key names are compared without case at both levels. Two spellings of one key address the same
// setting, so the later one wins: "port": 8084 followed by "PORT": 9 gives 9.
TEST_F(LoadConfigTest, KeysMatchWithoutRegardToCase) {
  const struct {
    const char* text;
    std::int64_t port;
  } cases[] = {
      {R"({"Server": {"port": 8081}})", 8081},
      {R"({"server": {"PORT": 8082}})", 8082},
      {R"({"SERVER": {"Port": 8083}})", 8083},
      // Later keys overwrite earlier ones, whatever their letter case.
      {R"({"server": {"port": 8084, "PORT": 9}})", 9},
      {R"({"server": {"PORT": 9, "port": 8085}})", 8085},
  };
  for (const auto& test_case : cases) {
    auto config = LoadConfig(settings(test_case.text), MapEnvironment({}));
    ASSERT_TRUE(config) << test_case.text << ": " << config.error().message();
    EXPECT_EQ(config->Server.Port, test_case.port) << test_case.text;
  }
}

// A null leaves the setting as it was, for a whole section as well as for one key. Reading stops
// after the first complete JSON value, so a second object is not applied. A repeated section is
// merged and does not start afresh: the host comes from the first "server" and the port from the
// second.
TEST_F(LoadConfigTest, NullAndTrailingContentLeaveSettings) {
  const struct {
    const char* text;
    std::int64_t port;
    const char* host;
  } cases[] = {
      {R"({"server": null})", 5550, "0.0.0.0"},
      {R"({"server": {"port": null, "host": null}})", 5550, "0.0.0.0"},
      {R"({"server": {"port": 7000}} this is not read)", 7000, "0.0.0.0"},
      {R"({"server": {"port": 7000}} {"server": {"port": 1}})", 7000, "0.0.0.0"},
      {R"({"server": {"host": "a"}, "server": {"port": 7001}})", 7001, "a"},
  };
  for (const auto& test_case : cases) {
    auto config = LoadConfig(settings(test_case.text), MapEnvironment({}));
    ASSERT_TRUE(config) << test_case.text << ": " << config.error().message();
    EXPECT_EQ(config->Server.Port, test_case.port) << test_case.text;
    EXPECT_EQ(config->Server.Host, test_case.host) << test_case.text;
  }
}

// Covers broken syntax, wrong types and numbers that are no plain 64-bit integer: 1e3 is refused
// although its value is whole, and the run of nines exceeds INT64_MAX. An empty file fails too,
// although a missing one does not.
TEST_F(LoadConfigTest, BadFilesFailWithTheWrappedError) {
  const char* cases[] = {
      "not json at all",
      "",
      R"({"server": {"port": "8080"}})",
      R"({"server": {"port": 80.5}})",
      R"({"server": {"port": 1e3}})",
      R"({"server": {"port": 99999999999999999999}})",
      R"({"server": "localhost"})",
      R"({"logging": {"level": 3}})",
      R"({"server": {"port": 8080})",
      R"([1, 2])",
  };
  for (const auto* text : cases) {
    auto config = LoadConfig(settings(text), MapEnvironment({}));
    ASSERT_FALSE(config) << text;
    EXPECT_TRUE(config.error().message().starts_with("failed to load config file: ")) << config.error().message();
    // The message must go on after the prefix, so that the underlying reason is not lost.
    EXPECT_GT(config.error().message().size(), std::string("failed to load config file: ").size()) << text;
  }
}

// The path exists but is a folder, so it must not be treated like a missing file and fall back to
// the defaults.
TEST_F(LoadConfigTest, UnreadablePathFails) {
  auto config = LoadConfig(dir_.path(), MapEnvironment({}));  // a folder
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message(), "failed to load config file: read " + dir_.path().string() + ": is a directory");
}

// A leading plus sign is accepted, and the negative timeout shows that loading does not check
// ranges. Level and format are normalised in opposite directions: "debug" becomes "DEBUG" and
// "TEXT" becomes "text".
TEST_F(LoadConfigTest, EnvironmentOverridesTheFile) {
  const auto path = settings(R"({"server": {"host": "file-host", "port": 7000}, "logging": {"level": "ERROR"}})");
  auto config = LoadConfig(path, MapEnvironment({
                                     {"TOVIK_SERVER_HOST", "env-host"},
                                     {"TOVIK_SERVER_PORT", "+7100"},
                                     {"TOVIK_SERVER_READ_TIMEOUT", "-5"},
                                     {"TOVIK_SERVER_WRITE_TIMEOUT", "6"},
                                     {"TOVIK_SECURITY_RATE_LIMIT", "7"},
                                     {"TOVIK_SECURITY_RATE_BURST", "8"},
                                     {"TOVIK_LIBVIRT_URI", "test:///env"},
                                     {"TOVIK_LIBVIRT_ISO_POOL", "env-isos"},
                                     {"TOVIK_LIBVIRT_TEMPLATE_POOL", "env-templates"},
                                     {"TOVIK_LIBVIRT_IMAGE_POOL_PATH", "/env/images"},
                                     {"TOVIK_LOG_LEVEL", "debug"},
                                     {"TOVIK_LOG_FORMAT", "TEXT"},
                                 }));
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->Server.Host, "env-host");
  EXPECT_EQ(config->Server.Port, 7100);
  EXPECT_EQ(config->Server.ReadTimeout, -5);
  EXPECT_EQ(config->Server.WriteTimeout, 6);
  EXPECT_EQ(config->Security.RateLimitRequests, 7);
  EXPECT_EQ(config->Security.RateLimitBurst, 8);
  EXPECT_EQ(config->Libvirt.URI, "test:///env");
  EXPECT_EQ(config->Libvirt.ISOPool, "env-isos");
  EXPECT_EQ(config->Libvirt.TemplatePool, "env-templates");
  EXPECT_EQ(config->Libvirt.ImagePoolPath, "/env/images");
  EXPECT_EQ(config->Logging.Level, "DEBUG");
  EXPECT_EQ(config->Logging.Format, "text");
}

// A variable that is set but empty counts as not set: the host keeps the file's value and the
// level its default.
TEST_F(LoadConfigTest, EmptyVariablesChangeNothing) {
  const auto path = settings(R"({"server": {"host": "file-host"}})");
  auto config = LoadConfig(path, MapEnvironment({{"TOVIK_SERVER_HOST", ""}, {"TOVIK_LOG_LEVEL", ""}}));
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->Server.Host, "file-host");
  EXPECT_EQ(config->Logging.Level, "INFO");
}

// The whole text has to be a decimal number with at most one sign, without blanks, and within 64
// bits; the last two cases lie one beyond either limit. A bad value is dropped without an error,
// and the expected 7000 shows that the file's port survives and not the default 5550.
TEST_F(LoadConfigTest, BadIntegerVariablesAreIgnored) {
  const auto path = settings(R"({"server": {"port": 7000}})");
  const char* cases[] = {"abc",
                         "80a",
                         " 80",
                         "80 ",
                         "+-80",
                         "-+80",
                         "+",
                         "-",
                         "0x50",
                         "8_0",
                         "1.5",
                         "9223372036854775808",
                         "-9223372036854775809"};
  for (const auto* value : cases) {
    auto config = LoadConfig(path, MapEnvironment({{"TOVIK_SERVER_PORT", value}}));
    ASSERT_TRUE(config) << value;
    EXPECT_EQ(config->Server.Port, 7000) << value;
  }
}

// There is no file here, so an ignored variable would leave the default of 20, which none of the
// cases expects. Leading zeros are allowed.
TEST_F(LoadConfigTest, IntegerVariablesAtTheLimits) {
  const struct {
    const char* text;
    std::int64_t value;
  } cases[] = {{"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN}, {"+0", 0}, {"007", 7}};
  for (const auto& test_case : cases) {
    auto config = LoadConfig(dir_.Join("none"), MapEnvironment({{"TOVIK_SECURITY_RATE_BURST", test_case.text}}));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->Security.RateLimitBurst, test_case.value) << test_case.text;
  }
}

// A trailing slash in HOME must not produce a double slash. An empty HOME gives a relative path,
// exactly as an unset one does.
TEST(DefaultConfigPathTest, JoinsHome) {
  const struct {
    const char* home;
    const char* expected;
  } cases[] = {
      {"/home/ada", "/home/ada/.tovik/config.json"},
      {"/home/ada/", "/home/ada/.tovik/config.json"},
      {"/", "/.tovik/config.json"},
      {"", ".tovik/config.json"},
  };
  for (const auto& test_case : cases) {
    EXPECT_EQ(DefaultConfigPath(MapEnvironment({{"HOME", test_case.home}})), test_case.expected) << test_case.home;
  }
  EXPECT_EQ(DefaultConfigPath(MapEnvironment({})), ".tovik/config.json");
}

TEST(DefaultConfigPathTest, TovikConfigWinsOverHome) {
  EXPECT_EQ(DefaultConfigPath(MapEnvironment({{"HOME", "/root"}, {"TOVIK_CONFIG", "/etc/tovik/config.json"}})),
            "/etc/tovik/config.json");
  EXPECT_EQ(DefaultConfigPath(MapEnvironment({{"HOME", "/root"}, {"TOVIK_CONFIG", ""}})), "/root/.tovik/config.json");
}

// Restores the working folder at the end of a test.
class WorkingDirectory {
 public:
  // The initialiser list runs before the body, so the old folder is recorded before the change.
  explicit WorkingDirectory(const std::string& path) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  // Runs on an early return from a failed ASSERT too. Being a local of the test, the object is
  // destroyed before the fixture's dir_, so the process has left the temporary folder by then.
  ~WorkingDirectory() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

// With neither a path nor HOME, the relative default is resolved against the working folder, so
// the change has to happen before LoadConfig is called.
TEST_F(LoadConfigTest, WithoutHomeTheFileIsBelowTheWorkingFolder) {
  std::filesystem::create_directory(dir_.Join(".tovik"));
  WriteFile(dir_.Join(".tovik/config.json"), R"({"server": {"port": 6001}})");
  const WorkingDirectory working(dir_.path());
  auto config = LoadConfig("", MapEnvironment({}));
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->Server.Port, 6001);
}

}  // namespace
}  // namespace tovik::config
