#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "config/settings_document.h"
#include "logger/logger.h"
#include "server/bootstrap.h"
#include "support/running_server.h"

namespace tovik::server {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Uppercase digits fail too, so this pins the exact form: 64 lowercase hex digits, which spell 32
// bytes.
bool isKey(const std::string& key) {
  return key.size() == 64 && key.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Captures the process-wide logger's lines for one test.
class BootstrapTest : public ::testing::Test {
 protected:
  // The old logger is copied before the global is replaced, and TearDown restores it while log_
  // still exists; otherwise later log lines would go to a destroyed stream.
  void SetUp() override {
    saved_ = logger::GlobalLogger();
    logger::GlobalLogger() = logger::Logger(logger::Level::kInfo, log_);
  }
  void TearDown() override { logger::GlobalLogger() = saved_; }

  std::string settingsPath() const { return (dir_.path() / ".tovik" / "config.json").string(); }
  void writeSettings(const std::string& text) {
    fs::create_directories(dir_.path() / ".tovik");
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the loader opens the file. Opening truncates, so each round of a loop starts from its own
    // text alone.
    std::ofstream(settingsPath()) << text;
  }
  nlohmann::json stored() const { return nlohmann::json::parse(readFile(settingsPath())); }
  std::string log() const { return log_.str(); }

  testsupport::TempDir dir_;
  std::ostringstream log_;
  logger::Logger saved_ = logger::NewLogger(logger::Level::kInfo);
};

TEST_F(BootstrapTest, AbsentFileGetsTheDefaultDocumentWithModeSixHundred) {
  Credentials credentials = LoadOrGenerateConfig(settingsPath()).value();
  EXPECT_TRUE(isKey(credentials.api_key));
  EXPECT_EQ(credentials.passphrase_hash, "");
  struct stat info {};
  ASSERT_EQ(stat(settingsPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  nlohmann::json document = stored();
  EXPECT_EQ(document["api_key"], credentials.api_key);
  EXPECT_EQ(document["security"]["passphrase_hash"], "");
  EXPECT_EQ(document["server"]["port"], 5550);
  EXPECT_EQ(readFile(settingsPath()), config::EncodeSettingsDocument(config::DefaultDocument(credentials.api_key, "")));
  EXPECT_NE(log().find("\"Generated and saved new config file\""), std::string::npos);
  EXPECT_NE(log().find("\"bind_address\":\"0.0.0.0\""), std::string::npos);
  EXPECT_EQ(log().find(credentials.api_key), std::string::npos) << "the key is never logged";
}

TEST_F(BootstrapTest, TypedFileWithoutKeyKeepsEverythingAndGainsAKey) {
  writeSettings(R"({"server": {"host": "127.0.0.1", "port": 6000}, "security": {"passphrase_hash": "$2b$12$abc"},)"
                R"( "extra": [1, 2]})");
  Credentials credentials = LoadOrGenerateConfig(settingsPath()).value();
  EXPECT_TRUE(isKey(credentials.api_key));
  EXPECT_EQ(credentials.passphrase_hash, "$2b$12$abc");
  nlohmann::json document = stored();
  EXPECT_EQ(document["api_key"], credentials.api_key);
  EXPECT_EQ(document["server"]["host"], "127.0.0.1");
  EXPECT_EQ(document["server"]["port"], 6000);
  EXPECT_EQ(document["security"]["passphrase_hash"], "$2b$12$abc");
  EXPECT_EQ(document["extra"], nlohmann::json::array({1, 2}));
  EXPECT_NE(log().find("\"Loaded config from file\""), std::string::npos);
  EXPECT_EQ(log().find("$2b$12$abc"), std::string::npos) << "the hash is never logged";
}

TEST_F(BootstrapTest, EmptyOrNonStringKeyIsReplaced) {
  for (const char* text : {R"({"api_key": ""})", R"({"api_key": 42})", R"({"api_key": null})"}) {
    writeSettings(text);
    Credentials credentials = LoadOrGenerateConfig(settingsPath()).value();
    EXPECT_TRUE(isKey(credentials.api_key)) << text;
    EXPECT_EQ(stored()["api_key"], credentials.api_key) << text;
  }
}

TEST_F(BootstrapTest, TwoConstructionsInARowYieldTheSameKey) {
  Credentials first = LoadOrGenerateConfig(settingsPath()).value();
  Credentials second = LoadOrGenerateConfig(settingsPath()).value();
  EXPECT_EQ(first.api_key, second.api_key);
  writeSettings(R"({"api_key": "my-own-key"})");
  EXPECT_EQ(LoadOrGenerateConfig(settingsPath()).value().api_key, "my-own-key");
}

TEST_F(BootstrapTest, HashNeedsAStringInsideASecurityObject) {
  const char* cases[] = {R"({"api_key": "k", "security": "x"})",
                         R"({"api_key": "k", "security": {"passphrase_hash": 1}})",
                         R"({"api_key": "k", "passphrase_hash": "top-level"})"};
  for (const char* text : cases) {
    writeSettings(text);
    EXPECT_EQ(LoadOrGenerateConfig(settingsPath()).value().passphrase_hash, "") << text;
  }
}

TEST_F(BootstrapTest, UnparsableFileIsKeptAndTheKeyLastsThisRun) {
  for (const char* text : {"{\"security\": {\"passphrase_hash\": \"$2b$12$keep\"", "[1, 2]", "", "\"text\""}) {
    writeSettings(text);
    Credentials credentials = LoadOrGenerateConfig(settingsPath()).value();
    EXPECT_TRUE(isKey(credentials.api_key)) << text;
    EXPECT_EQ(credentials.passphrase_hash, "");
    EXPECT_EQ(readFile(settingsPath()), text) << "the damaged file is not overwritten";
  }
  EXPECT_NE(log().find("\"Failed to parse config file\""), std::string::npos);
  EXPECT_NE(log().find("\"path\":\"" + settingsPath() + "\""), std::string::npos);
}

TEST_F(BootstrapTest, AFailedSaveIsLoggedAndTheKeyStillServes) {
  fs::path blocker = dir_.path() / "blocker";
  std::ofstream(blocker) << "a file where a folder should be";
  std::string path = (blocker / ".tovik" / "config.json").string();
  Credentials credentials = LoadOrGenerateConfig(path).value();
  EXPECT_TRUE(isKey(credentials.api_key));
  EXPECT_NE(log().find("\"Failed to create config directory\""), std::string::npos);
}

// A folder where the file should be cannot be read: it is treated as a missing
// file, whose default document then cannot be written over the folder.
TEST_F(BootstrapTest, UnreadableFileIsTreatedAsMissing) {
  fs::create_directories(settingsPath());
  Credentials credentials = LoadOrGenerateConfig(settingsPath()).value();
  EXPECT_TRUE(isKey(credentials.api_key));
  EXPECT_NE(log().find("\"Failed to save config file\""), std::string::npos);
  EXPECT_NE(log().find("\"path\":\"" + settingsPath() + "\""), std::string::npos);
  EXPECT_EQ(log().find("\"Failed to parse config file\""), std::string::npos);
}

TEST(GenerateAPIKey, SixtyFourHexCharactersEachTime) {
  std::string a = GenerateAPIKey().value();
  EXPECT_TRUE(isKey(a));
  EXPECT_NE(a, GenerateAPIKey().value());
}

}  // namespace
}  // namespace tovik::server
