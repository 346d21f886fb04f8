// `tovik vm launch` refuses a name that is not a valid host name before it
// connects or creates anything.

#include <gtest/gtest.h>

#include <string>

#include "support/run_tovik.h"

namespace tovik::cmd {
namespace {

TEST(LaunchName, NameThatIsNoHostNameIsRefusedFirst) {
  struct Case {
    std::string name;
    std::string message;
  };
  const Case cases[] = {
      {"web_1", "hostname can only contain letters, numbers, dots, and hyphens"},
      {"a b", "hostname can only contain letters, numbers, dots, and hyphens"},
      {"x\nruncmd: [reboot]", "hostname can only contain letters, numbers, dots, and hyphens"},
      {std::string(65, 'h'), "hostname must be 64 characters or less"},
  };
  for (const Case& c : cases) {
    testsupport::RunResult result = testsupport::RunTovik({"vm", "launch", c.name});
    EXPECT_EQ(result.exit_status, 1) << c.name;
    EXPECT_EQ(result.out, "") << "nothing is generated or created: " << c.name;
    EXPECT_NE(result.err.find(" Invalid VM name: " + c.message + "\n"), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace tovik::cmd
