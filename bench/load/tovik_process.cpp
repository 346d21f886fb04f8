#include "load/tovik_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/http_client.h"

namespace tovik::load {

namespace {

using Clock = std::chrono::steady_clock;

// The value of "key": "..." in a JSON text (the settings file is flat enough).
std::string jsonString(const std::string& text, const std::string& key) {
  std::size_t at = text.find("\"" + key + "\"");
  if (at == std::string::npos) return {};
  at = text.find(':', at);
  std::size_t open = text.find('"', at);
  std::size_t close = text.find('"', open + 1);
  if (open == std::string::npos || close == std::string::npos) return {};
  return text.substr(open + 1, close - open - 1);
}

std::string readWhole(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

int FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

TovikProcess::TovikProcess(const std::filesystem::path& binary, const std::filesystem::path& home,
                           const std::string& uri, const std::string& passphrase)
    : log_(home / "tovik.log"), port_(FreeLoopbackPort()) {
  std::vector<std::string> environment = {
      "HOME=" + home.string(),
      "TOVIK_ACTIVITY_FILE=" + (home / "activity.jsonl").string(),
      "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
      "TOVIK_LIBVIRT_URI=" + uri,
      "TOVIK_SERVER_HOST=127.0.0.1",
      "TOVIK_SERVER_PORT=" + std::to_string(port_),
  };
  // A sanitizer build of the server runs with the caller's sanitizer and allocator settings.
  for (const char* name :
       {"TSAN_OPTIONS", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "G_SLICE", "MALLOC_ARENA_MAX"}) {
    if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
  }
  std::vector<std::string> arguments = {binary.string(), "serve", "--passphrase", passphrase};
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  int log = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(log);
  if (pid_ < 0) {
    error_ = "fork failed";
    return;
  }
  testsupport::CurlClient probe;
  probe.SetTimeout(std::chrono::seconds(2));
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (true) {
    if (!Alive()) {
      error_ = "tovik serve exited:\n" + LogTail();
      return;
    }
    if (probe.Request("GET", URL("/api/health")).status != 0) break;
    if (Clock::now() > deadline) {
      error_ = "tovik serve did not answer within 30 s:\n" + LogTail();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  api_key_ = jsonString(readWhole(home / ".tovik" / "config.json"), "api_key");
  if (api_key_.empty()) error_ = "no api_key in " + (home / ".tovik" / "config.json").string();
}

TovikProcess::~TovikProcess() { (void)Stop(); }

int TovikProcess::Stop() {
  if (Alive()) {
    ::kill(pid_, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Alive() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (Alive()) {
      ::kill(pid_, SIGKILL);
      while (Alive()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  return exit_status_;
}

bool TovikProcess::Alive() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  pid_ = -pid_;  // keeps the number for messages; never signalled again
  return false;
}

std::string TovikProcess::URL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

long TovikProcess::RSSKiB() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  }
  return 0;
}

std::string TovikProcess::LogTail(std::size_t lines) const {
  std::ifstream file(log_);
  std::deque<std::string> last;
  std::string line;
  while (std::getline(file, line)) {
    last.push_back(line);
    if (last.size() > lines) last.pop_front();
  }
  std::string text;
  for (const std::string& kept : last) text += kept + "\n";
  return text;
}

}  // namespace tovik::load
