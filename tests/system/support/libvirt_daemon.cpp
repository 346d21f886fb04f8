/*
 * Finds, stops and restarts the libvirtd of the host. The daemon is found through its pid file,
 * and the CPU list read from /proc at that moment is given to the daemon started later, so a
 * restart keeps its CPU placement. The order for a restart is Running, Stop, Start, then
 * WaitUntilAnswering, as a started process may not take connections yet. The last two both refresh
 * pid_, which Stop signals.
 */
#include "system/support/libvirt_daemon.h"

#include <fcntl.h>
#include <libvirt/libvirt.h>
#include <libvirt/virterror.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "libvirtclient/connect_ptr.h"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace tovik::testsupport {

namespace {

constexpr const char* kPidFile = "/run/libvirtd.pid";
constexpr auto kPollStep = std::chrono::milliseconds(20);

// A missing file, text that is no number, and values below 1 give nothing; kill with 0 or a
// negative pid would signal whole groups of processes.
std::optional<pid_t> pidOfFile() {
  std::ifstream file(kPidFile);
  long pid = 0;
  if (!(file >> pid) || pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// Signal 0 sends nothing and just tests for existence; EPERM means that the process exists but may
// not be signalled by this user.
bool alive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// Gives the list after the colon without leading blanks, such as 0-3, or empty text when the
// process is gone.
std::string cpusOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Cpus_allowed_list:")) {
      std::string list = line.substr(line.find(':') + 1);
      list.erase(0, list.find_first_not_of(" \t"));
      return list;
    }
  }
  return "";
}

// "0-1,4" as a CPU set; empty text gives an empty set.
cpu_set_t parseCPUs(const std::string& list) {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::stringstream parts(list);
  std::string part;
  while (std::getline(parts, part, ',')) {
    if (part.empty()) continue;
    auto dash = part.find('-');
    int first = std::stoi(part.substr(0, dash));
    int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
    for (int cpu = first; cpu <= last && cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &set);
  }
  return set;
}

// posix_spawn from a thread of its own pinned to `cpus`: the child inherits
// the spawning thread's CPU set.
core::Status spawnDetached(const std::vector<std::string>& arguments, const std::string& cpus) {
  core::Status outcome;
  std::thread spawner([&] {
    cpu_set_t set = parseCPUs(cpus);
    // An empty set is skipped, since the kernel refuses it, and the child then keeps the CPUs this
    // thread inherited.
    if (CPU_COUNT(&set) > 0) pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd < 3; ++fd) {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    // Closes what the test has open, or the daemon would hold on to its pipes and files.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t child = 0;
    int failed = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
      outcome = core::Error("spawn " + arguments[0] + ": " + std::strerror(failed));
      return;
    }
    int status = 0;
    // With -d the process started here ends while the daemon lives on in the background, so this
    // wait collects the status of the launch.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) outcome = core::Error(arguments[0] + " -d failed");
  });
  spawner.join();
  return outcome;
}

}  // namespace

core::Result<LibvirtDaemon> LibvirtDaemon::Running() {
  auto pid = pidOfFile();
  if (!pid || !alive(*pid)) return core::Error(std::string("no libvirtd running by ") + kPidFile);
  return LibvirtDaemon(*pid, cpusOf(*pid));
}

bool LibvirtDaemon::IsRunning() {
  auto pid = pidOfFile();
  return pid && alive(*pid);
}

// Asks with SIGTERM and sends SIGKILL when `patience` runs out. The call returns success once the
// process is gone, so patience bounds the polite phase and not the whole wait.
core::Status LibvirtDaemon::Stop(std::chrono::milliseconds patience) {
  if (kill(pid_, SIGTERM) != 0) return core::Error("kill libvirtd: " + std::string(std::strerror(errno)));
  auto deadline = std::chrono::steady_clock::now() + patience;
  while (alive(pid_)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      deadline = std::chrono::steady_clock::now() + patience;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  return {};
}

core::Status LibvirtDaemon::Start() {
  core::Status started = spawnDetached({"libvirtd", "-d"}, cpus_);
  if (!started) return started;
  auto pid = pidOfFile();
  if (pid) pid_ = *pid;
  return {};
}

core::Status LibvirtDaemon::WaitUntilAnswering(std::chrono::milliseconds patience) {
  auto deadline = std::chrono::steady_clock::now() + patience;
  // One connection is tried even with zero patience, because the deadline is checked after a
  // failed attempt.
  for (;;) {
    libvirtclient::ConnectPtr connection(virConnectOpen("qemu:///system"));
    if (connection) {
      auto pid = pidOfFile();
      if (pid) pid_ = *pid;
      return {};
    }
    virResetLastError();
    if (std::chrono::steady_clock::now() >= deadline) return core::Error("libvirtd does not answer");
    std::this_thread::sleep_for(kPollStep);
  }
}

}  // namespace tovik::testsupport
