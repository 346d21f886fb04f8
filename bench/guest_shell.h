#pragma once

// A running tiny guest's serial console opened directly through its
// pseudo-terminal, and the root login on it.

#include <chrono>
#include <string>
#include <string_view>

namespace tovik::bench {

class DirectConsole {
 public:
  explicit DirectConsole(const std::string& path);
  ~DirectConsole();
  DirectConsole(const DirectConsole&) = delete;
  DirectConsole& operator=(const DirectConsole&) = delete;

  bool ok() const { return fd_ >= 0; }
  bool Send(std::string_view text);
  // Reads until `text` shows up in what was read since the call began.
  bool WaitFor(std::string_view text, std::chrono::milliseconds timeout);

 private:
  int fd_;
};

// Presses Enter until the login prompt shows (at most 4 minutes), then logs
// in as root and waits for the shell prompt.
bool LogInAsRoot(DirectConsole& console);

}  // namespace tovik::bench
