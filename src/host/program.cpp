#include "host/program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "core/system_error_text.h"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace tovik::host {

namespace {

// posix_spawn file actions and attributes, released on every way out.
class SpawnSetup {
 public:
  explicit SpawnSetup(ProgramOutput output) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    sigaddset(&defaults, SIGPIPE);  // the server ignores it; a program gets its usual end
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF);
    if (output == ProgramOutput::kInherit) return;
    for (int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      int mode = descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY;
      posix_spawn_file_actions_addopen(&actions_, descriptor, "/dev/null", mode, 0);
    }
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
};

core::Error startError(const std::string& name, int error) {
  std::string reason = error == ENOENT ? "executable file not found in $PATH" : core::SystemErrorText(error);
  return core::Error("exec: \"" + name + "\": " + reason);
}

// Expects a status from waitpid for a child that has ended. Exit code 0 becomes success, 3 becomes
// "exit status 3", and death by SIGKILL becomes "signal: killed".
core::Status outcome(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return core::Error("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  // sigdescr_np returns null for a signal number it does not know, hence the fallback text.
  const char* description = WIFSIGNALED(status) ? sigdescr_np(WTERMSIG(status)) : nullptr;
  std::string text = description != nullptr ? description : "unknown";
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return core::Error("signal: " + text);
}

// While a program holds the terminal, Ctrl+C and Ctrl+backslash are its own: the
// waiting caller ignores them (as system(3) does) and restores them after.
class IgnoreTerminalSignals {
 public:
  explicit IgnoreTerminalSignals(bool active) : active_(active) {
    if (!active_) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &saved_interrupt_);
    sigaction(SIGQUIT, &ignore, &saved_quit_);
  }
  IgnoreTerminalSignals(const IgnoreTerminalSignals&) = delete;
  IgnoreTerminalSignals& operator=(const IgnoreTerminalSignals&) = delete;
  ~IgnoreTerminalSignals() {
    if (!active_) return;
    sigaction(SIGINT, &saved_interrupt_, nullptr);
    sigaction(SIGQUIT, &saved_quit_, nullptr);
  }

 private:
  bool active_;
  struct sigaction saved_interrupt_ {};
  struct sigaction saved_quit_ {};
};

// Reaps the child. A signal handled by the caller can interrupt waitpid with EINTR, and giving up
// there would leave the child unreaped.
core::Result<int> waitFor(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return core::Error("wait: " + core::SystemErrorText(errno));
  }
  return status;
}

}  // namespace

core::Status RunHostProgram(const std::vector<std::string>& arguments, ProgramOutput output) {
  if (arguments.empty() || arguments.front().empty()) return core::Error("exec: no command");
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  // The pointers borrow from the argument strings, which outlive the call. The cast is needed
  // because the spawn interface takes non-const pointers.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  SpawnSetup setup(output);
  pid_t child = 0;
  // The error number comes back as the return value, not through errno.
  int error = posix_spawnp(&child, argv[0], setup.actions(), setup.attributes(), argv.data(), environ);
  if (error != 0) return startError(arguments.front(), error);
  // Lives until the function returns, so the caller's earlier signal handling is back in place on
  // the wait error path too.
  IgnoreTerminalSignals ignore(output == ProgramOutput::kInherit);
  auto status = waitFor(child);
  if (!status) return status.error();
  return outcome(*status);
}

}  // namespace tovik::host
