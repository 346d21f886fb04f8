// The token, api-key rotate and passphrase commands on a settings file in a
// scratch HOME, through the real executable.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "server/passphrase.h"
#include "support/run_tovik.h"

namespace tovik::cmd::testing {
namespace {

namespace fs = std::filesystem;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::RunTovik;

class AccessCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tovik-access-home-XXXXXX";
    home_ = ::mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(home_); }

  RunResult run(const std::vector<std::string>& args) {
    RunOptions options;
    options.env = {{"HOME", home_.string()}};
    return RunTovik(args, options);
  }
  nlohmann::json settings() const {
    std::ifstream file(home_ / ".tovik" / "config.json");
    return nlohmann::json::parse(file);
  }

  fs::path home_;
};

TEST_F(AccessCommandsTest, TokensAreCreatedListedAndRevokedWithTheSecretShownOnce) {
  RunResult created = run({"token", "create", "ci-runner", "--scope", "operate", "--expires", "7"});
  ASSERT_EQ(created.exit_status, 0) << created.err;
  std::smatch secret;
  ASSERT_TRUE(std::regex_match(created.out, secret, std::regex("(tvk_[A-Z2-7]{40})\n"))) << created.out;
  EXPECT_NE(created.err.find("It is shown only this once."), std::string::npos);

  nlohmann::json tokens = settings()["tokens"];
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0]["name"], "ci-runner");
  EXPECT_EQ(tokens[0]["scope"], "operate");
  EXPECT_EQ(tokens[0]["digest"], server::SHA256Hex(secret[1].str()));
  EXPECT_EQ(tokens[0]["last_used"], nullptr);
  EXPECT_FALSE(settings()["api_key"].get<std::string>().empty()) << "a missing file starts with a key";
  std::ifstream file(home_ / ".tovik" / "config.json");
  std::string text{std::istreambuf_iterator<char>(file), {}};
  EXPECT_EQ(text.find(secret[1].str()), std::string::npos);

  RunResult listed = run({"token", "list"});
  EXPECT_EQ(listed.exit_status, 0);
  EXPECT_TRUE(std::regex_search(listed.out, std::regex("^NAME +SCOPE +CREATED +EXPIRES +LAST USED\n"
                                                       "ci-runner +operate +[0-9T:-]+Z +[0-9T:-]+Z +never\n$")))
      << listed.out;

  RunResult as_json = run({"token", "list", "-o", "json"});
  ASSERT_EQ(as_json.exit_status, 0) << as_json.err;
  ASSERT_TRUE(as_json.out.ends_with("]\n")) << as_json.out;
  nlohmann::json records = nlohmann::json::parse(as_json.out);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["name"], "ci-runner");
  EXPECT_EQ(records[0]["scope"], "operate");
  EXPECT_EQ(as_json.out.find(secret[1].str()), std::string::npos) << "never the secret";
  EXPECT_EQ(as_json.out.find("digest"), std::string::npos) << "nor its digest";

  struct Refusal {
    std::vector<std::string> args;
    std::string error;
  } refusals[] = {
      {{"token", "create", "ci-runner", "--scope", "read"}, "Failed to create token: token already exists: ci-runner"},
      {{"token", "create", "x", "--scope", "root"}, "scope must be read, operate or admin"},
      {{"token", "create", "x", "--scope", "read", "--expires", "soon"}, "expires must be a whole number of days"},
      {{"token", "create", "a/b", "--scope", "read"},
       "Failed to create token: token name may hold only letters, digits, '.', '_' and '-'"},
  };
  for (const Refusal& r : refusals) {
    RunResult answer = run(r.args);
    EXPECT_EQ(answer.exit_status, 1) << r.error;
    EXPECT_NE(answer.err.find(r.error + "\n"), std::string::npos) << answer.err;
  }

  RunResult revoked = run({"token", "revoke", "ci-runner"});
  EXPECT_EQ(revoked.exit_status, 0);
  EXPECT_EQ(revoked.out, "Token ci-runner revoked\n");
  EXPECT_TRUE(settings()["tokens"].empty());
  RunResult again = run({"token", "revoke", "ci-runner"});
  EXPECT_EQ(again.exit_status, 1);
  EXPECT_NE(again.err.find("Failed to revoke token: token not found: ci-runner\n"), std::string::npos);
}

TEST_F(AccessCommandsTest, APIKeyRotateReplacesTheStoredKeyAndKeepsTheRest) {
  fs::create_directories(home_ / ".tovik");
  std::ofstream(home_ / ".tovik" / "config.json")
      << R"({"api_key": ")" << std::string(64, 'a') << R"(", "custom": {"kept": true}})";
  RunResult rotated = run({"api-key", "rotate"});
  ASSERT_EQ(rotated.exit_status, 0) << rotated.err;
  std::string key = settings()["api_key"];
  EXPECT_EQ(key.size(), 64u);
  EXPECT_NE(key, std::string(64, 'a'));
  EXPECT_EQ(rotated.out, "🔑 New Tovik API Key: " + key + "\n\nThe old key no longer works.\n");
  EXPECT_EQ(settings()["custom"]["kept"], true);
  RunResult shown = run({"api-key"});
  EXPECT_NE(shown.out.find(key), std::string::npos);
}

TEST_F(AccessCommandsTest, PassphraseSetFromAFileStoresItsBcryptHash) {
  std::ofstream(home_ / "passphrase") << "a long passphrase\nignored\n";
  RunResult set = run({"passphrase", "set", "--from-file", (home_ / "passphrase").string()});
  ASSERT_EQ(set.exit_status, 0) << set.err;
  EXPECT_EQ(set.out, "Passphrase set\n");
  std::string hash = settings()["security"]["passphrase_hash"];
  EXPECT_TRUE(server::ValidatePassphrase("a long passphrase", hash));
  std::ofstream(home_ / "short") << "short\n";
  RunResult refused = run({"passphrase", "set", "--from-file", (home_ / "short").string()});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_NE(refused.err.find("Failed to set passphrase: passphrase must be at least 8 characters\n"),
            std::string::npos);
  EXPECT_EQ(settings()["security"]["passphrase_hash"], hash) << "unchanged";
  RunResult no_terminal = run({"passphrase", "set"});
  EXPECT_EQ(no_terminal.exit_status, 1) << "standard input is no terminal";
}

}  // namespace
}  // namespace tovik::cmd::testing
