#include "cmd/ssh_host_key.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/system_error_text.h"

extern char** environ;

namespace tovik::cmd {

namespace {

constexpr std::size_t kMaxScanOutput = std::size_t{64} * 1024;
constexpr const char* kScanTimeoutSeconds = "5";

std::string base64(const unsigned char* data, std::size_t size) {
  std::string encoded(4 * ((size + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), data, static_cast<int>(size));
  encoded.resize(static_cast<std::size_t>(written));
  return encoded;
}

// "SHA256:..." as ssh-keygen -l prints it; "" for a blob that is not base64.
std::string fingerprintOf(const std::string& key) {
  std::string blob(3 * (key.size() / 4) + 3, '\0');
  const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(blob.data()),
                                      reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
  if (decoded < 0 || key.size() % 4 != 0) return "";
  std::size_t size = static_cast<std::size_t>(decoded);
  // EVP_DecodeBlock counts the padding as zero bytes.
  for (auto it = key.rbegin(); it != key.rend() && *it == '='; ++it) --size;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  EVP_Digest(blob.data(), size, digest, &digest_size, EVP_sha256(), nullptr);
  std::string text = base64(digest, digest_size);
  while (!text.empty() && text.back() == '=') text.pop_back();
  return "SHA256:" + text;
}

// ssh-keyscan's standard output (its error output is discarded), at most
// kMaxScanOutput bytes.
core::Result<std::string> runKeyScan(const std::string& host, const std::string& port) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return core::Error(core::SystemErrorText(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> words{"ssh-keyscan", "-T", kScanTimeoutSeconds, "-p", port.empty() ? "22" : port,
                                 "--",          host};
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The server ignores SIGPIPE; the scan gets its default action back.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  if (spawned != 0) {
    ::close(pipe_ends[0]);
    return core::Error("exec: \"ssh-keyscan\": " + core::SystemErrorText(spawned));
  }
  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(pipe_ends[0], buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    if (output.size() < kMaxScanOutput) output.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(pipe_ends[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return output;
}

std::vector<std::string> wordsOf(const std::string& line) {
  std::istringstream stream(line);
  std::vector<std::string> words;
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

}  // namespace

std::string KnownHostsName(const std::string& host, const std::string& port) {
  if (port.empty() || port == "22") return host;
  return "[" + host + "]:" + port;
}

std::vector<SSHHostKey> ParseHostKeyLines(const std::string& text) {
  std::vector<SSHHostKey> keys;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto words = wordsOf(line);
    if (words.size() < 3 || words[0].starts_with('#')) continue;
    std::string fingerprint = fingerprintOf(words[2]);
    if (fingerprint.empty()) continue;
    keys.push_back({words[1], words[2], std::move(fingerprint)});
  }
  return keys;
}

core::Result<std::vector<SSHHostKey>> ScanHostKeys(const std::string& host, const std::string& port) {
  auto output = runKeyScan(host, port);
  if (!output) return output.error().Wrap("cannot read the SSH host key of " + host);
  auto keys = ParseHostKeyLines(*output);
  if (keys.empty()) return core::Error("cannot read the SSH host key of " + host, core::ErrorKind::kUnavailable);
  return keys;
}

core::Result<HostKeyState> CheckHostKeys(const std::string& path, const std::string& name,
                                         const std::vector<SSHHostKey>& keys) {
  std::ifstream file(path);
  if (!file) {
    if (errno == ENOENT || !std::filesystem::exists(path)) return HostKeyState::kUnknown;
    return core::PathError("open", path, errno);
  }
  bool named = false;
  for (std::string line; std::getline(file, line);) {
    const auto words = wordsOf(line);
    if (words.size() < 3 || words[0] != name) continue;
    named = true;
    for (const auto& key : keys) {
      if (key.type == words[1] && key.key == words[2]) return HostKeyState::kKnown;
    }
  }
  return named ? HostKeyState::kChanged : HostKeyState::kUnknown;
}

core::Status RecordHostKeys(const std::string& path, const std::string& name, const std::vector<SSHHostKey>& keys) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty() && ::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    return core::PathError("mkdir", folder.string(), errno);
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return core::PathError("open", path, errno);
  std::string text;
  for (const auto& key : keys) text += name + " " + key.type + " " + key.key + "\n";
  const ssize_t written = ::write(fd, text.data(), text.size());
  const int write_error = errno;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (written != static_cast<ssize_t>(text.size())) return core::PathError("write", path, write_error);
  if (!synced) return core::PathError("sync", path, errno);
  return {};
}

}  // namespace tovik::cmd
