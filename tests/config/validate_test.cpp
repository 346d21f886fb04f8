/*
 * These tests fix which configurations Validate accepts, the exact message for each refusal and
 * the order in which rules are checked. Table rows start from a default Config, which passes, so a
 * refusal can come only from the change the row makes. The last two tests go through LoadConfig to
 * show that the source of a log level decides whether its letter case matters.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/support/config_test_support.h"
#include "support/temp_dir.h"

namespace tovik::config {
namespace {

TEST(ValidateTest, DefaultsPass) { EXPECT_TRUE(Validate(Config{})); }

// The port rows mark both edges of the range: 1 and 65535 pass, 0 and 65536 do not. Level and
// format names are matched exactly, so "debug" and "JSON" are refused, while host, ISO pool and
// template pool may be empty.
TEST(ValidateTest, RulesAndMessages) {
  const struct {
    const char* name;
    std::function<void(Config&)> change;
    const char* message;  // "" when valid
  } cases[] = {
      {"port 0", [](Config& c) { c.Server.Port = 0; }, "invalid server port: 0"},
      {"port -1", [](Config& c) { c.Server.Port = -1; }, "invalid server port: -1"},
      {"port 1", [](Config& c) { c.Server.Port = 1; }, ""},
      {"port 65535", [](Config& c) { c.Server.Port = 65535; }, ""},
      {"port 65536", [](Config& c) { c.Server.Port = 65536; }, "invalid server port: 65536"},
      {"read timeout 0", [](Config& c) { c.Server.ReadTimeout = 0; }, "read timeout must be positive"},
      {"read timeout 1", [](Config& c) { c.Server.ReadTimeout = 1; }, ""},
      {"write timeout 0", [](Config& c) { c.Server.WriteTimeout = 0; }, "write timeout must be positive"},
      {"rate limit -3", [](Config& c) { c.Security.RateLimitRequests = -3; }, "rate limit requests must be positive"},
      {"burst 0", [](Config& c) { c.Security.RateLimitBurst = 0; }, "rate limit burst must be positive"},
      {"empty uri", [](Config& c) { c.Libvirt.URI = ""; }, "libvirt URI cannot be empty"},
      {"empty image pool path", [](Config& c) { c.Libvirt.ImagePoolPath = ""; }, "image pool path cannot be empty"},
      {"lower-case level", [](Config& c) { c.Logging.Level = "debug"; }, "invalid log level: debug"},
      {"unknown level", [](Config& c) { c.Logging.Level = "TRACE"; }, "invalid log level: TRACE"},
      {"empty level", [](Config& c) { c.Logging.Level = ""; }, "invalid log level: "},
      {"every level name", [](Config& c) { c.Logging.Level = "FATAL"; }, ""},
      {"capital format", [](Config& c) { c.Logging.Format = "JSON"; }, "invalid log format: JSON"},
      {"text format", [](Config& c) { c.Logging.Format = "text"; }, ""},
      {"unchecked texts", [](Config& c) { c.Server.Host = c.Libvirt.ISOPool = c.Libvirt.TemplatePool = ""; }, ""},
      {"first failing rule only",
       [](Config& c) {
         // Both values are bad, yet just the timeout is reported: Validate stops at the first
         // broken rule, and timeouts come before the format.
         c.Server.ReadTimeout = 0;
         c.Logging.Format = "xml";
       },
       "read timeout must be positive"},
      {"port before everything",
       [](Config& c) {
         // The port is checked ahead of the libvirt URI and the level, so its message hides the
         // other two.
         c.Server.Port = 70000;
         c.Libvirt.URI = "";
         c.Logging.Level = "x";
       },
       "invalid server port: 70000"},
      {"level before format",
       [](Config& c) {
         c.Logging.Level = "x";
         c.Logging.Format = "y";
       },
       "invalid log level: x"},
  };
  for (const auto& test_case : cases) {
    // A fresh Config for each row keeps one row's change from leaking into the next.
    Config config;
    test_case.change(config);
    const auto status = Validate(config);
    if (std::string(test_case.message).empty()) {
      // The streamed text is evaluated only if the expectation fails, so error() is not called on
      // a status that holds none.
      EXPECT_TRUE(status) << test_case.name << ": " << status.error().message();
    } else {
      ASSERT_FALSE(status) << test_case.name;
      EXPECT_EQ(status.error().message(), test_case.message) << test_case.name;
    }
  }
}

TEST(ValidateTest, EveryLevelNamePasses) {
  for (const char* level : {"DEBUG", "INFO", "WARN", "ERROR", "FATAL"}) {
    Config config;
    config.Logging.Level = level;
    EXPECT_TRUE(Validate(config)) << level;
  }
}

// Loading succeeds and keeps "debug" as written; the refusal comes from Validate, so a caller that
// skips Validate would carry on with a level in the wrong case.
TEST(ValidateTest, LevelFromTheFileIsNotUpperCased) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.Join("config.json"), R"({"logging": {"level": "debug"}})");
  auto config = LoadConfig(dir.Join("config.json"), testing::MapEnvironment({}));
  ASSERT_TRUE(config) << config.error().message();
  const auto status = Validate(*config);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "invalid log level: debug");
}

// The same word given through TOVIK_LOG_LEVEL becomes "DEBUG" while loading and then passes. The
// file does not exist, which LoadConfig accepts, so the other settings are defaults.
TEST(ValidateTest, LevelFromTheEnvironmentIsUpperCased) {
  testsupport::TempDir dir;
  auto config = LoadConfig(dir.Join("none.json"), testing::MapEnvironment({{"TOVIK_LOG_LEVEL", "debug"}}));
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->Logging.Level, "DEBUG");
  EXPECT_TRUE(Validate(*config));
}

}  // namespace
}  // namespace tovik::config
