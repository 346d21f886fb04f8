// The user-data cases shared with the web UI's preview generator
// (web/src/lib/user_data.ts): both must write exactly these documents.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/records_json.h"
#include "libvirtclient/cloudinit/cloud_init.h"

namespace tovik::libvirtclient {
namespace {

// A file that cannot be opened leaves the text empty; parsing that throws, so the test fails
// instead of passing with no cases.
nlohmann::ordered_json goldenCases() {
  std::ifstream file(std::string(TOVIK_SOURCE_DIR) + "/tests/golden/user_data_cases.json");
  std::stringstream text;
  text << file.rdbuf();
  return nlohmann::ordered_json::parse(text.str());
}

TEST(UserDataGoldenTest, GeneratorWritesEverySharedCase) {
  const nlohmann::ordered_json cases = goldenCases();
  ASSERT_TRUE(cases.is_array());
  // Keeps a truncated or emptied case file from passing merely because the loop has little to
  // check.
  ASSERT_GE(cases.size(), 10u);
  for (const auto& entry : cases) {
    const std::string name = entry.at("name").get<std::string>();
    core::CloudInitConfig config;
    // The configuration goes through the program's own JSON decoding, so a case covers decoding
    // and generation together.
    core::Status decoded = core::FromJSONValue(entry.at("config"), config);
    ASSERT_TRUE(decoded) << name << ": " << decoded.error().message();
    EXPECT_EQ(generateUserDataYAML(std::optional<core::CloudInitConfig>(config)),
              entry.at("userData").get<std::string>())
        << name;
  }
}

// The result is an empty string, not a document with only a header.
TEST(UserDataGoldenTest, NoConfigurationGivesNoDocument) { EXPECT_EQ(generateUserDataYAML(std::nullopt), ""); }

}  // namespace
}  // namespace tovik::libvirtclient
