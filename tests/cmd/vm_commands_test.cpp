// The VM commands through the real executable, on names and UUIDs that no VM
// on this host has (the deletions and reports of real VMs are system tests).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "cmd/support/run_tovik.h"

extern char** environ;

namespace tovik::cmd {
namespace {

using testing::RunResult;

constexpr const char* kNoSuchUUID = "7e57ab1e-0000-4000-8000-00000000dead";
constexpr const char* kNoSuchName = "tovik-test-no-such-vm";

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string tempFile(const std::string& content) {
  char pattern[] = "/tmp/tovik-vm-cmd-XXXXXX";
  int fd = mkstemp(pattern);
  if (fd >= 0) close(fd);
  std::ofstream(pattern, std::ios::binary) << content;
  return pattern;
}

// Runs tovik with standard input read from `input`.
RunResult runWithInput(const std::vector<std::string>& args, const std::string& input) {
  const std::string binary = TOVIK_BINARY_DIR "/tovik";
  std::string in_path = tempFile(input);
  std::string out_path = tempFile("");
  std::string err_path = tempFile("");
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_TRUNC, 0);
  RunResult result;
  pid_t pid = 0;
  if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  result.out = readAll(out_path);
  result.err = readAll(err_path);
  for (const std::string& path : {in_path, out_path, err_path}) std::remove(path.c_str());
  return result;
}

bool libvirtUnreachable(const RunResult& result) {
  return result.err.find(" Failed to connect: ") != std::string::npos;
}

// One fatal log line: "YYYY/MM/DD HH:MM:SS <message>".
void expectFatal(const RunResult& result, const std::string& message_start) {
  EXPECT_EQ(result.exit_status, 1);
  static const std::regex kLine(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)\n)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(result.err, match, kLine)) << result.err;
  EXPECT_TRUE(match[1].str().starts_with(message_start)) << match[1].str();
}

std::string prompt(const std::string& argument) {
  return "Are you sure you want to delete VM '" + argument + "'? (y/N): ";
}

class DeclinedDeletionTest : public ::testing::TestWithParam<std::string> {};

TEST_P(DeclinedDeletionTest, PrintsCancelledAndExitsZero) {
  RunResult result = runWithInput({"vm", "delete", kNoSuchUUID}, GetParam());
  if (libvirtUnreachable(result)) GTEST_SKIP() << "qemu:///system is not reachable: " << result.err;
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, prompt(kNoSuchUUID) + "Cancelled\n");
  EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Answers, DeclinedDeletionTest,
                         ::testing::Values("yes\n", "n\n", "N\n", "\n", "", "   \n", "yY\n", "x y\n"));

class ConfirmedDeletionTest : public ::testing::TestWithParam<std::string> {};

// A confirmed deletion goes on to DeleteVM, which fails the lookup here.
TEST_P(ConfirmedDeletionTest, GoesOnToTheDeletion) {
  RunResult result = runWithInput({"vm", "delete", kNoSuchUUID}, GetParam());
  if (libvirtUnreachable(result)) GTEST_SKIP() << "qemu:///system is not reachable: " << result.err;
  EXPECT_EQ(result.out, prompt(kNoSuchUUID));
  expectFatal(result, "Failed to delete VM: lookup domain: virError(Code=42,");
}

INSTANTIATE_TEST_SUITE_P(Answers, ConfirmedDeletionTest, ::testing::Values("y\n", "Y\n", "  Y  and more\n", "y"));

TEST(VMDeleteCommand, ForceReadsNoInputAndPrintsNoPrompt) {
  RunResult result = runWithInput({"vm", "delete", "--force", "--delete-storage", kNoSuchUUID}, "n\n");
  if (libvirtUnreachable(result)) GTEST_SKIP() << result.err;
  EXPECT_EQ(result.out, "");
  expectFatal(result, "Failed to delete VM: lookup domain: virError(Code=42,");
}

struct FailureCase {
  std::vector<std::string> args;
  std::string message_start;
};

class VMCommandFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(VMCommandFailureTest, EndsWithTheCommandsFailureLine) {
  RunResult result = runWithInput(GetParam().args, "");
  if (libvirtUnreachable(result)) GTEST_SKIP() << result.err;
  EXPECT_EQ(result.out, "");
  expectFatal(result, GetParam().message_start);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VMCommandFailureTest,
    ::testing::Values(
        FailureCase{{"vm", "details", kNoSuchUUID}, "Failed to get VM details: lookup domain: virError(Code=42,"},
        // A name where a UUID is expected fails in the lookup, not in a crash.
        FailureCase{{"vm", "details", "web"}, "Failed to get VM details: lookup domain: virError("},
        FailureCase{{"vm", "delete", "--force", "web"}, "Failed to delete VM: lookup domain: virError("},
        FailureCase{{"vm", "start", kNoSuchName}, "Failed to start VM: lookup domain: virError(Code=42,"},
        FailureCase{{"vm", "stop", kNoSuchName}, "Failed to stop VM: lookup domain: virError(Code=42,"},
        FailureCase{{"vm", "stop", "--force", kNoSuchName}, "Failed to stop VM: lookup domain: virError(Code=42,"},
        FailureCase{{"vm", "restart", kNoSuchName}, "Failed to restart VM: lookup domain: virError(Code=42,"},
        FailureCase{{"vm", "restart", "--force", kNoSuchName},
                    "Failed to restart VM: lookup domain: virError(Code=42,"},
        FailureCase{{"vm", "guest-agent", "status", kNoSuchName},
                    "Failed to get guest agent status: lookup domain: virError(Code=42,"}));

}  // namespace
}  // namespace tovik::cmd
