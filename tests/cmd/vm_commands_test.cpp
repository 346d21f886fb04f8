// The VM commands through the real executable, on names and UUIDs that no VM
// on this host has (the deletions and reports of real VMs are system tests).

#include <gtest/gtest.h>

#include <regex>

#include "support/case_name.h"
#include "support/run_tovik.h"

namespace tovik::cmd {
namespace {

using testsupport::RunResult;

// Well formed, so that it is the domain lookup that fails and not the parsing of the argument.
constexpr const char* kNoSuchUUID = "7e57ab1e-0000-4000-8000-00000000dead";
constexpr const char* kNoSuchName = "tovik-test-no-such-vm";

// Lets a test skip on a host without a reachable libvirt. It has to be asked before the other
// checks, since a failed connection also changes the exit status and the output they compare.
bool libvirtUnreachable(const RunResult& result) {
  return result.err.find(" Failed to connect: ") != std::string::npos;
}

// One fatal log line: "YYYY/MM/DD HH:MM:SS <message>".
void expectFatal(const RunResult& result, const std::string& message_start) {
  EXPECT_EQ(result.exit_status, 1);
  // regex_match has to cover the whole of standard error, and "." does not match a newline, so a
  // second log line fails the match as well.
  static const std::regex kLine(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)\n)");
  std::smatch match;
  // A failed ASSERT returns from this helper only, not from the calling test. It guards the next
  // check, which needs the captured message.
  ASSERT_TRUE(std::regex_match(result.err, match, kLine)) << result.err;
  // Only the start is compared, so the rest of the error text may vary.
  EXPECT_TRUE(match[1].str().starts_with(message_start)) << match[1].str();
}

// The prompt ends without a newline, so whatever the command prints next follows on the same line.
std::string prompt(const std::string& argument) {
  return "Are you sure you want to delete VM '" + argument + "'? (y/N): ";
}

class DeclinedDeletionTest : public ::testing::TestWithParam<std::string> {};

TEST_P(DeclinedDeletionTest, PrintsCancelledAndExitsZero) {
  RunResult result = testsupport::RunTovik({"vm", "delete", kNoSuchUUID}, GetParam());
  if (libvirtUnreachable(result)) GTEST_SKIP() << "qemu:///system is not reachable: " << result.err;
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, prompt(kNoSuchUUID) + "Cancelled\n");
  EXPECT_EQ(result.err, "");
}

// An answer confirms only when its first word is exactly "y" or "Y": "yes" and "yY" are other
// words, and in "x y" the y comes second. Empty input, with not even a newline, declines too.
INSTANTIATE_TEST_SUITE_P(Answers, DeclinedDeletionTest,
                         ::testing::Values("yes\n", "n\n", "N\n", "\n", "", "   \n", "yY\n", "x y\n"),
                         testsupport::PrintedCaseName());

// Uses the same UUID and command as the declined cases, so the answer alone decides between
// "Cancelled" with status 0 and the failed lookup with status 1.
class ConfirmedDeletionTest : public ::testing::TestWithParam<std::string> {};

// A confirmed deletion goes on to DeleteVM, which fails the lookup here.
TEST_P(ConfirmedDeletionTest, GoesOnToTheDeletion) {
  RunResult result = testsupport::RunTovik({"vm", "delete", kNoSuchUUID}, GetParam());
  if (libvirtUnreachable(result)) GTEST_SKIP() << "qemu:///system is not reachable: " << result.err;
  EXPECT_EQ(result.out, prompt(kNoSuchUUID));
  expectFatal(result, "Failed to delete VM: lookup domain: virError(Code=42,");
}

// Blanks before the answer and words after it are ignored, and a "y" that ends without a newline
// still counts.
INSTANTIATE_TEST_SUITE_P(Answers, ConfirmedDeletionTest, ::testing::Values("y\n", "Y\n", "  Y  and more\n", "y"),
                         testsupport::PrintedCaseName());

// The input "n" would cancel the deletion if it were taken as an answer, so reaching the lookup
// failure shows that the flag bypasses the question.
TEST(VMDeleteCommand, ForceReadsNoInputAndPrintsNoPrompt) {
  RunResult result = testsupport::RunTovik({"vm", "delete", "--force", "--delete-storage", kNoSuchUUID}, "n\n");
  if (libvirtUnreachable(result)) GTEST_SKIP() << result.err;
  EXPECT_EQ(result.out, "");
  expectFatal(result, "Failed to delete VM: lookup domain: virError(Code=42,");
}

struct FailureCase {
  std::vector<std::string> args;
  std::string message_start;
};

// Runs each command with empty input and expects nothing on standard output, so the fatal line is
// all that the user sees.
class VMCommandFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(VMCommandFailureTest, EndsWithTheCommandsFailureLine) {
  RunResult result = testsupport::RunTovik(GetParam().args, "");
  if (libvirtUnreachable(result)) GTEST_SKIP() << result.err;
  EXPECT_EQ(result.out, "");
  expectFatal(result, GetParam().message_start);
}

// The two "web" cases leave the error code open, as text that is no UUID need not fail with the
// code of an unknown domain. The index in front keeps the generated test names unique, which
// GoogleTest requires.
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
                    "Failed to get guest agent status: lookup domain: virError(Code=42,"}),
    [](const auto& info) { return std::to_string(info.index) + "_" + testsupport::CaseName(info.param.args); });

}  // namespace
}  // namespace tovik::cmd
