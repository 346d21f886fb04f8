#include "cmd/support/serve_process.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace tovik::cmd::testing {

namespace {

// Upper limit for each wait; it must stay above the 30 seconds that a forced shutdown takes.
constexpr auto kPatience = std::chrono::seconds(60);
constexpr auto kPollStep = std::chrono::milliseconds(20);

std::filesystem::path tempPath(const char* name) {
  char pattern[] = "/tmp/tovik-serve-test-XXXXXX";
  int fd = mkstemp(pattern);
  if (fd >= 0) close(fd);
  return std::filesystem::path(std::string(pattern) + name);
}

std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    // A service manager's variables too: they change how serve starts.
    if (text.starts_with("TOVIK_") || text.starts_with("HOME=") || text.starts_with("NOTIFY_SOCKET=") ||
        text.starts_with("INVOCATION_ID=") || text.starts_with("WATCHDOG_"))
      continue;
    entries.push_back(text);
  }
  for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
  return entries;
}

template <typename Condition>
bool waitUntil(Condition condition) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(kPollStep);
  }
  // One last check after the deadline, for a condition that became true during the final sleep.
  return condition();
}

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  // libcurl treats any other return value as a write error and aborts the transfer.
  return size * count;
}

}  // namespace

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TovikChild::TovikChild(const ChildOptions& options) : out_path_(tempPath(".out")), err_path_(tempPath(".err")) {
  const std::string binary = TOVIK_BINARY_DIR "/tovik";
  std::vector<std::string> args{binary};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // The pointers refer into args, so args must not grow or change after this loop; the same holds
  // for env below.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = childEnvironment(options.env);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // If no terminal is wanted or openpty fails, the child reads from /dev/null. The parent keeps
  // slave_ open as well, because EchoOn reads the terminal settings through it.
  if (options.terminal && openpty(&master_, &slave_, nullptr, nullptr, nullptr) == 0) {
    // Both descriptors close on exec, so the child keeps just the copy that dup2 places at 0,
    // which does not inherit the flag.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    posix_spawn_file_actions_adddup2(&actions, slave_, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // A pid_ of -1 marks a failed start: Running then gives false, Wait gives -1 and Signal does
  // nothing.
  if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

TovikChild::~TovikChild() {
  // A case that stops at a failed assertion leaves its child running; killing and reaping it here
  // frees the port and leaves no zombie.
  if (Running()) {
    Signal(SIGKILL);
    Wait();
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  std::error_code ignored;
  std::filesystem::remove(out_path_, ignored);
  std::filesystem::remove(err_path_, ignored);
}

std::string TovikChild::Out() const { return ReadFile(out_path_); }
std::string TovikChild::Err() const { return ReadFile(err_path_); }

bool TovikChild::WaitForOut(const std::string& text) const {
  // Searches the whole output so far, so text printed before the call counts too and can be found
  // repeatedly.
  return waitUntil([&] { return Out().find(text) != std::string::npos; });
}

bool TovikChild::Running() {
  if (pid_ < 0 || ended_) return false;
  int status = 0;
  // With WNOHANG, 0 means that the child is still running. Once it has been reaped, ended_
  // prevents a second waitpid, and the exit status stays in status_, or -1 after death by a
  // signal.
  if (waitpid(pid_, &status, WNOHANG) == 0) return true;
  ended_ = true;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return false;
}

void TovikChild::Signal(int signal_number) {
  // After reaping, the system may give the number to another process, so no signal is sent then. A
  // pid_ of -1 would address every process the user may signal.
  if (pid_ > 0 && !ended_) kill(pid_, signal_number);
}

// A child that does not end within the patience is killed (status -1).
int TovikChild::Wait() {
  if (pid_ < 0) return -1;
  if (!waitUntil([&] { return !Running(); })) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    ended_ = true;
    status_ = -1;
  }
  return status_;
}

std::string TovikChild::ReadTerminalOutput() {
  std::string text;
  pollfd ready{master_, POLLIN, 0};
  // A poll timeout of 0 takes what is there now and does not wait, so a quiet terminal gives an
  // empty string instead of blocking in read.
  while (master_ >= 0 && poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN)) {
    char buffer[256];
    ssize_t got = read(master_, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

bool TovikChild::EchoOn() const {
  termios settings{};
  // Without a terminal echo counts as on, so WaitForEchoOff runs into its time limit and returns
  // false.
  if (slave_ < 0 || tcgetattr(slave_, &settings) != 0) return true;
  return (settings.c_lflag & ECHO) != 0;
}

bool TovikChild::WaitForEchoOff() {
  return waitUntil([&] { return !EchoOn(); });
}

void TovikChild::Type(const std::string& bytes) {
  if (master_ >= 0) (void)!write(master_, bytes.data(), bytes.size());
}

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0, left by the zero initialization, asks the kernel for a free port; getsockname then
  // reads the number that was chosen.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

GetAnswer HttpGet(int port, const std::string& path, const std::string& header) {
  GetAnswer answer;
  CURL* curl = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  // libcurl does not copy this list, so it must live until the transfer is done and is freed after
  // it.
  curl_slist* headers = header.empty() ? nullptr : curl_slist_append(nullptr, header.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  // Without a completed transfer the status keeps its initial value, which WaitForHttp relies on
  // to tell that no answer came.
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return answer;
}

bool WaitForHttp(int port) {
  // Any HTTP status counts as an answer, an error status too: this waits for a responding server,
  // not for a healthy one.
  return waitUntil([&] { return HttpGet(port, "/api/health").status != 0; });
}

}  // namespace tovik::cmd::testing
