// `tovik vm console` through the real binary on a pseudo-terminal against a
// running tiny guest: output arrives, typed input reaches the guest, Ctrl+]
// ends with status 0 and the exit byte never reaches the guest.

#include <gtest/gtest.h>
#include <libvirt/libvirt.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "support/console_session.h"
#include "support/slowdown.h"
#include "support/system_environment.h"
#include "support/test_domain.h"

namespace tovik::testsupport {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// The tovik executable on the slave side of a new pseudo-terminal.
class PtyTovik {
 public:
  explicit PtyTovik(const std::vector<std::string>& args) {
    std::vector<std::string> argv_text = {TOVIK_BINARY_DIR "/tovik"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (auto& word : argv_text) argv.push_back(word.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  PtyTovik(const PtyTovik&) = delete;
  PtyTovik& operator=(const PtyTovik&) = delete;
  ~PtyTovik() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  bool started() const { return pid_ > 0; }
  void Type(std::string_view text) { ASSERT_EQ(::write(master_, text.data(), text.size()), (ssize_t)text.size()); }

  // Reads until `text` shows up in what was read since the last match.
  bool WaitFor(std::string_view text, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (output_.find(text, from_) == std::string::npos) {
      if (Clock::now() >= deadline || !readSome(deadline)) return false;
    }
    from_ = output_.find(text, from_) + text.size();
    return true;
  }
  // The exit status once the process ended (-1 when killed by a signal).
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    char buffer[4096];
    ssize_t count = 0;
    while ((count = ::read(master_, buffer, sizeof buffer)) > 0) output_.append(buffer, count);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& output() const { return output_; }

 private:
  bool readSome(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd entry{.fd = master_, .events = POLLIN};
    if (::poll(&entry, 1, static_cast<int>(std::max<long>(left, 0))) <= 0) return true;
    char buffer[4096];
    ssize_t count = ::read(master_, buffer, sizeof buffer);
    if (count <= 0) return false;
    output_.append(buffer, count);
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  bool exited_ = false;
  std::string output_;
  std::size_t from_ = 0;
};

class ConsoleSystemTest : public SystemTest {};

// Enter until the getty shows its prompt (output before attaching is not seen).
bool waitForLogin(PtyTovik& tovik) {
  auto deadline = Clock::now() + GuestDeadline(seconds(180));
  while (Clock::now() < deadline) {
    tovik.Type("\n");
    if (tovik.WaitFor("login:", seconds(5))) return true;
  }
  return false;
}

TEST_F(ConsoleSystemTest, TerminalReachesGuestAndCtrlBracketLeavesWithoutSendingIt) {
  auto domain = TestDomain::Define(connection(), {.purpose = "console"});
  ASSERT_TRUE(domain) << domain.error().message();
  ASSERT_TRUE(domain->Start());

  PtyTovik tovik({"vm", "console", domain->name()});
  ASSERT_TRUE(tovik.started());
  ASSERT_TRUE(tovik.WaitFor(
      "Connecting to serial console for VM '" + domain->name() + "'...\r\nPress Ctrl+] to exit the console\r\n\r\n",
      seconds(60)))
      << tovik.output();
  ASSERT_TRUE(waitForLogin(tovik)) << tovik.output();
  tovik.Type("root\n");
  ASSERT_TRUE(tovik.WaitFor("# ", GuestDeadline(seconds(60)))) << tovik.output();
  // The guest's shell evaluates what was typed: the answer is not an echo.
  tovik.Type("echo tovik-$((6*7))\n");
  ASSERT_TRUE(tovik.WaitFor("tovik-42", GuestDeadline(seconds(60)))) << tovik.output();

  // In line mode the exit byte arrives with its line: "echo A" is sent, the rest is not.
  tovik.Type(
      "echo A\x1d"
      "B\n");
  EXPECT_EQ(tovik.Wait(), 0) << tovik.output();

  // The guest's line still holds exactly "echo A": finishing it prints "AZ".
  auto console = ConsoleSession::Open(connection(), domain->get());
  for (int attempt = 0; !console && attempt < 50; ++attempt) {
    ::usleep(100000);  // the daemon may still hold the console of the ended stream
    console = ConsoleSession::Open(connection(), domain->get());
  }
  ASSERT_TRUE(console) << console.error().message();
  ASSERT_TRUE(console->Send("Z\n"));
  auto answer = console->WaitFor("\nAZ\r\n", GuestDeadline(seconds(60)));
  EXPECT_TRUE(answer) << answer.error().message();
}

TEST_F(ConsoleSystemTest, ShutOffVMFailsToOpenTheConsole) {
  auto domain = TestDomain::Define(connection(), {.purpose = "console-off"});
  ASSERT_TRUE(domain) << domain.error().message();
  PtyTovik tovik({"vm", "console", domain->name()});
  EXPECT_EQ(tovik.Wait(), 1);
  EXPECT_NE(tovik.output().find(" Failed to open console: virError(Code="), std::string::npos) << tovik.output();
}

TEST_F(ConsoleSystemTest, NameDifferingInCaseIsNotFound) {
  auto domain = TestDomain::Define(connection(), {.purpose = "console-case"});
  ASSERT_TRUE(domain) << domain.error().message();
  std::string upper = domain->name();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  PtyTovik tovik({"vm", "console", upper});
  EXPECT_EQ(tovik.Wait(), 1);
  EXPECT_EQ(tovik.output(), "Error: VM '" + upper + "' not found\r\n");
}

}  // namespace
}  // namespace tovik::testsupport
