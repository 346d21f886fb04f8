/*
 * Reads one secret line with the terminal's echo switched off. ReadSecretLine saves the settings,
 * applies a quiet copy, then leaves restoring to an EchoOff object while readLine collects the
 * bytes.
 */
#include "cmd/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "core/system_error_text.h"

namespace tovik::cmd {

namespace {

constexpr char kBackspace = 8;

// Restores the saved settings when the read ends, however it ends.
class EchoOff {
 public:
  EchoOff(int fd, const termios& saved) : fd_(fd), saved_(saved) {}
  ~EchoOff() { tcsetattr(fd_, TCSANOW, &saved_); }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  termios saved_;
};

core::Result<std::string> readLine(int fd) {
  std::string line;
  while (true) {
    char byte = 0;
    ssize_t got = read(fd, &byte, 1);
    // A signal that interrupts the read is not an error; the bytes collected so far stay in line.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return core::Error(core::SystemErrorText(errno));
    if (got == 0) return line.empty() ? core::Result<std::string>(core::Error("EOF")) : line;
    if (byte == '\n') return line;
    if (byte == kBackspace) {
      if (!line.empty()) line.pop_back();
    } else if (byte != '\r') {
      line.push_back(byte);
    }
  }
}

}  // namespace

core::Result<std::string> ReadSecretLine(int fd) {
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) return core::Error(core::SystemErrorText(errno));
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON | ISIG;
  quiet.c_iflag |= ICRNL;
  if (tcsetattr(fd, TCSANOW, &quiet) != 0) return core::Error(core::SystemErrorText(errno));
  // Built only after the quiet settings were applied; its destructor puts the saved ones back once
  // readLine has produced the result.
  EchoOff restore(fd, saved);
  return readLine(fd);
}

}  // namespace tovik::cmd
