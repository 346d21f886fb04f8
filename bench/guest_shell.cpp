/*
 * Talks to a serial console over a plain file descriptor: Send writes to it, WaitFor polls and
 * reads it against a deadline, and LogInAsRoot alternates the two until a login prompt appears,
 * then uses them once more to reach the root shell.
 */
#include "guest_shell.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tovik::bench {

using Clock = std::chrono::steady_clock;

DirectConsole::DirectConsole(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}

DirectConsole::~DirectConsole() {
  if (fd_ >= 0) ::close(fd_);
}

bool DirectConsole::Send(std::string_view text) {
  return ::write(fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool DirectConsole::WaitFor(std::string_view text, std::chrono::milliseconds timeout) {
  std::string seen;
  auto deadline = Clock::now() + timeout;
  while (seen.find(text) == std::string::npos) {
    // Worked out again on each pass, so output that keeps trickling in cannot stretch the timeout.
    // Less than 1 ms left rounds down to 0 and counts as expired.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd entry{.fd = fd_, .events = POLLIN, .revents = 0};
    if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[4096];
    ssize_t count = ::read(fd_, buffer, sizeof buffer);
    if (count <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(count));
  }
  return true;
}

bool LogInAsRoot(DirectConsole& console) {
  auto deadline = Clock::now() + std::chrono::seconds(240);
  while (Clock::now() < deadline) {
    console.Send("\n");
    if (console.WaitFor("login:", std::chrono::seconds(5))) {
      // The first login prompt settles the result: a failed login is not tried again.
      return console.Send("root\n") && console.WaitFor("# ", std::chrono::seconds(60));
    }
  }
  return false;
}

}  // namespace tovik::bench
