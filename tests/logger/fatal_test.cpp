/*
 * Checks that Fatal ends the process with status 1, by calling it in a forked child and examining
 * from the parent what the child wrote and how it ended. The fork keeps the test runner alive.
 * Each test passes its body to runInChild and reads the returned outcome.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "logger/logger.h"

namespace tovik::logger {
namespace {

struct ChildOutcome {
  // Stays -1 if no pipe could be made; WIFEXITED is false for that value, so the tests stop at
  // their first assertion.
  int status = -1;
  std::string output;
};

// Runs `body` in a child whose standard output is a pipe; collects what it
// wrote and how it ended.
template <typename Body>
ChildOutcome runInChild(Body body) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    ::dup2(pipe_ends[1], STDOUT_FILENO);
    body();
    // Keeps the child from going on with the parent's remaining tests. _Exit runs no exit handlers
    // and flushes no stdio, and 99 cannot be mistaken for the expected status 1.
    std::_Exit(99);  // body returned
  }
  ::close(pipe_ends[1]);
  ChildOutcome outcome;
  char buffer[4096];
  // read returns 0 once no write end is open, which is why the parent closed its own copy first.
  // Reading comes before waitpid because a child with more output than the pipe holds would block,
  // and the wait would never end.
  for (ssize_t count; (count = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) outcome.output.append(buffer, count);
  ::close(pipe_ends[0]);
  ::waitpid(child, &outcome.status, 0);
  return outcome;
}

void announceExitHandler() { std::fputs("exit handler ran\n", stdout); }

TEST(FatalTest, WritesTheEntryAndExitsWithStatusOne) {
  const auto outcome = runInChild([] {
    // The handler's text would show up in the output if Fatal left through the ordinary exit path.
    std::atexit(announceExitHandler);
    std::fputs("printed before\n", stdout);  // still buffered: stdout is a pipe
    Fatal("cannot go on", {{"code", 7}});
  });
  ASSERT_TRUE(WIFEXITED(outcome.status)) << outcome.status;
  EXPECT_EQ(WEXITSTATUS(outcome.status), 1);
  // The buffered text must come out, and ahead of the entry, so Fatal has to flush stdio before it
  // writes.
  EXPECT_TRUE(outcome.output.starts_with("printed before\n{\"timestamp\":")) << outcome.output;
  EXPECT_NE(outcome.output.find("\"level\":\"FATAL\",\"message\":\"cannot go on\""), std::string::npos)
      << outcome.output;
  EXPECT_NE(outcome.output.find("\"fields\":{\"code\":7}}\n"), std::string::npos) << outcome.output;
  EXPECT_EQ(outcome.output.find("exit handler ran"), std::string::npos) << outcome.output;
}

TEST(FatalTest, ExitsEvenWhenTheEntryIsBelowTheThreshold) {
  const auto outcome = runInChild([] {
    // 5 lies above FATAL, which is 4, so the entry itself is dropped while the exit must still
    // happen.
    Logger logger = NewLogger(static_cast<Level>(5));
    logger.Fatal("quiet");
  });
  ASSERT_TRUE(WIFEXITED(outcome.status)) << outcome.status;
  EXPECT_EQ(WEXITSTATUS(outcome.status), 1);
  EXPECT_EQ(outcome.output, "");
}

}  // namespace
}  // namespace tovik::logger
