#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "config/settings_document.h"
#include "config/support/config_test_support.h"
#include "support/temp_dir.h"

namespace tovik::config {
namespace {

using testing::MapEnvironment;
using testsupport::FileMode;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(StoreSettingValuesTest, ChangesOnlyTheValuesAndKeepsEverythingElseAsOnDisk) {
  TempDir dir;
  const std::string path = dir.Join("config.json");
  WriteFile(
      path,
      R"({"zeta": {"unknown": [1, 2]}, "api_key": "k", "security": {"passphrase_hash": "old", "rate_limit_burst": 7}})",
      0640);
  // Each entry is section, key, value. The hash is replaced in place, while the server section
  // does not exist yet and is appended at the end.
  ASSERT_TRUE(StoreSettingValues(path, {{"security", "passphrase_hash", "new"}, {"server", "tls_key_file", "/k.pem"}}));
  // The order on disk survives, with zeta still ahead of api_key; EncodeSettingsDocument would
  // have sorted them.
  EXPECT_EQ(ReadFile(path),
            "{\n  \"zeta\": {\n    \"unknown\": [\n      1,\n      2\n    ]\n  },\n  \"api_key\": \"k\",\n"
            "  \"security\": {\n    \"passphrase_hash\": \"new\",\n    \"rate_limit_burst\": 7\n  },\n"
            "  \"server\": {\n    \"tls_key_file\": \"/k.pem\"\n  }\n}");
  EXPECT_EQ(FileMode(path), 0640u) << "the file keeps its mode";
}

TEST(StoreSettingValuesTest, AMissingFileGetsTheDefaultsAndABrokenOneIsLeftAlone) {
  TempDir dir;
  const std::string path = dir.Join("config.json");
  ASSERT_TRUE(StoreSettingValues(path, {{"security", "passphrase_hash", "h"}}));
  auto stored = nlohmann::json::parse(ReadFile(path));
  EXPECT_EQ(stored["security"]["passphrase_hash"], "h");
  EXPECT_EQ(stored["server"]["port"], 5550);
  EXPECT_FALSE(stored["server"].contains("tls_cert_file")) << "empty TLS settings stay out of the file";
  // A newly created file is readable and writable by its owner alone, whereas an existing file
  // keeps its own mode.
  EXPECT_EQ(FileMode(path), 0600u);
  // This is valid JSON but not an object, so there is no place to store a section; the call fails
  // and the bytes stay as they were.
  WriteFile(path, "[1]");
  EXPECT_FALSE(StoreSettingValues(path, {{"security", "passphrase_hash", "h"}}));
  EXPECT_EQ(ReadFile(path), "[1]");
}

TEST(StoreSettingValuesTest, AFileTheLoaderAcceptsWithTrailingContentTakesTheValue) {
  TempDir dir;
  const std::string path = dir.Join("config.json");
  WriteFile(path, "{\"api_key\": \"k\"}\n# edited by hand\n");
  ASSERT_TRUE(LoadConfig(path, MapEnvironment({})));
  ASSERT_TRUE(StoreSettingValues(path, {{"security", "passphrase_hash", "h"}}));
  auto stored = nlohmann::json::parse(ReadFile(path));
  EXPECT_EQ(stored["api_key"], "k");
  EXPECT_EQ(stored["security"]["passphrase_hash"], "h");
  auto reloaded = LoadConfig(path, MapEnvironment({}));
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->Security.PassphraseHash, "h");
}

TEST(TLSSettingsTest, ComeFromTheFileOrTheEnvironmentAndGoTogether) {
  TempDir dir;
  const std::string path = dir.Join("config.json");
  WriteFile(path, R"({"server": {"tls_cert_file": "/c.pem", "tls_key_file": "/k.pem"}})");
  auto from_file = LoadConfig(path, MapEnvironment({}));
  ASSERT_TRUE(from_file);
  EXPECT_EQ(from_file->Server.TLSCertFile, "/c.pem");
  EXPECT_EQ(from_file->Server.TLSKeyFile, "/k.pem");
  EXPECT_TRUE(Validate(*from_file));
  // The certificate from the environment wins over the file, but an empty variable counts as
  // unset, so the key stays /k.pem.
  auto from_env = LoadConfig(path, MapEnvironment({{"TOVIK_SERVER_TLS_CERT", "/e.pem"}, {"TOVIK_SERVER_TLS_KEY", ""}}));
  ASSERT_TRUE(from_env);
  EXPECT_EQ(from_env->Server.TLSCertFile, "/e.pem");
  EXPECT_EQ(from_env->Server.TLSKeyFile, "/k.pem");
  Config half;
  half.Server.TLSCertFile = "/c.pem";
  core::Status refused = Validate(half);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "tls_cert_file and tls_key_file must be set together");
}

}  // namespace
}  // namespace tovik::config
