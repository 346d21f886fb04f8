// The commands of the guest-agent installation attempt.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvirtclient/guest_agent_query.h"

namespace tovik::libvirtclient {
namespace {

// No answer may stop the sequence: both a missing package manager and a failed install must still
// let the later commands go out.
TEST(GuestAgentInstall, SendsTheSixGuestExecCommandsInOrderWhateverTheAnswers) {
  std::vector<std::string> sent;
  sendGuestAgentInstall([&sent](const std::string& command) -> std::optional<std::string> {
    sent.push_back(command);
    return std::nullopt;  // every command fails; the next is sent anyway
  });
  // `head` stops right after the "path" key, so each entry below supplies the program and its
  // argument list, and `tail` closes both objects. The comparison is on exact text, so key order
  // and spacing count too.
  const std::string head = R"({"execute":"guest-exec","arguments":{"path":)";
  const std::string tail = R"(,"capture-output":true}})";
  EXPECT_EQ(sent, (std::vector<std::string>{
                      head + R"("/usr/bin/apt","arg":["update"])" + tail,
                      head + R"("/usr/bin/apt","arg":["install","-y","qemu-guest-agent"])" + tail,
                      head + R"("/usr/bin/yum","arg":["install","-y","qemu-guest-agent"])" + tail,
                      head + R"("/usr/bin/dnf","arg":["install","-y","qemu-guest-agent"])" + tail,
                      head + R"("/usr/bin/systemctl","arg":["enable","qemu-guest-agent"])" + tail,
                      head + R"("/usr/bin/systemctl","arg":["start","qemu-guest-agent"])" + tail,
                  }));
  // The published list must equal what was really sent, in the same order.
  EXPECT_EQ(guestAgentInstallCommands(), sent);
}

}  // namespace
}  // namespace tovik::libvirtclient
