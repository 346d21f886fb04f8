// Host programs run from a process that ignores SIGPIPE (the server does).

#include "host/program.h"

#include <gtest/gtest.h>

#include <csignal>

namespace tovik::host {
namespace {

// An ignored signal stays ignored across exec, and a shell cannot take it
// back: a program the server starts would live on where it should end.
TEST(HostProgramTest, AProgramStartedWhileSIGPIPEIsIgnoredGetsItsDefaultAction) {
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &before), 0);
  core::Status ended = RunHostProgram({"sh", "-c", "kill -PIPE $$; exit 3"});
  sigaction(SIGPIPE, &before, nullptr);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().message(), "signal: broken pipe");
}

}  // namespace
}  // namespace tovik::host
