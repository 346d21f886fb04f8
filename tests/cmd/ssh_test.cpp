/*
 * Checks the argument list built for ssh, and that the command line refuses a missing or empty VM
 * name with status 1 and a message on standard output.
 */
#include "cmd/ssh.h"

#include <gtest/gtest.h>

#include "support/run_tovik.h"

namespace tovik::cmd {
namespace {

TEST(SSHArguments, ExactlyKeyFileAndUbuntuAtAddress) {
  // The tilde stays literal in the argument list.
  EXPECT_EQ(SSHArguments("192.168.122.5"),
            (std::vector<std::string>{"ssh", "-i", "~/.ssh/id_rsa", "ubuntu@192.168.122.5"}));
}

TEST(SSHCommand, NameRequiredWithoutContactingLibvirt) {
  for (const auto& args : {std::vector<std::string>{"vm", "ssh"}, std::vector<std::string>{"vm", "ssh", ""}}) {
    auto result = testsupport::RunTovik(args);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "Error: VM name required\n");
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
}  // namespace tovik::cmd
