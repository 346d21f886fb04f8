#pragma once

// The tovik executable as a long-running child: its own HOME and TOVIK_*
// variables, standard input from /dev/null or a pseudo-terminal, standard
// output and error captured in files that the test can read at any time.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tovik::cmd::testing {

struct ChildOptions {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // added to the environment without TOVIK_* and HOME
  bool terminal = false;                   // standard input from a pseudo-terminal
};

class TovikChild {
 public:
  explicit TovikChild(const ChildOptions& options);
  ~TovikChild();
  TovikChild(const TovikChild&) = delete;
  TovikChild& operator=(const TovikChild&) = delete;

  std::string Out() const;
  std::string Err() const;
  // Waits (at most a minute) until standard output holds the text.
  bool WaitForOut(const std::string& text) const;
  bool Running();
  pid_t pid() const { return pid_; }
  void Signal(int signal_number);
  // The exit status once the child ended (-1 when ended by a signal, or
  // killed after a minute without ending).
  int Wait();

  // The terminal side: what the child's terminal wrote back (echo), the
  // child's current local echo flag, and typing into it.
  std::string ReadTerminalOutput();
  bool WaitForEchoOff();
  bool EchoOn() const;
  void Type(const std::string& bytes);

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  bool ended_ = false;
  int master_ = -1;
  int slave_ = -1;
  std::filesystem::path out_path_;
  std::filesystem::path err_path_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

// The body and status of a GET to 127.0.0.1:port; status 0 when the
// connection failed.
struct GetAnswer {
  long status = 0;
  std::string body;
};
GetAnswer HttpGet(int port, const std::string& path, const std::string& header = "");

// Waits (at most a minute) until the port answers HTTP.
bool WaitForHttp(int port);

std::string ReadFile(const std::filesystem::path& path);

}  // namespace tovik::cmd::testing
