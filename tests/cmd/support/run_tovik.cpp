/*
 * Runs the tovik binary once to its end and returns its exit status and both output streams.
 * Output goes through temporary files that are read after the process has ended and then removed,
 * so a child with much output cannot block on a full pipe.
 */
#include "cmd/support/run_tovik.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace tovik::cmd::testing {

namespace {

// A file that cannot be opened gives an empty string.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A new empty file of its own.
std::string tempPath() {
  char pattern[] = "/tmp/tovik-cmd-test-XXXXXX";
  int fd = mkstemp(pattern);
  if (fd >= 0) close(fd);
  return pattern;
}

}  // namespace

RunResult RunTovik(const std::vector<std::string>& args, const std::optional<std::string>& input) {
  const std::string binary = TOVIK_BINARY_DIR "/tovik";
  // Without input the child reads end of file at once from /dev/null and cannot wait for the
  // test's own standard input.
  const std::string in_path = input ? tempPath() : "/dev/null";
  if (input) std::ofstream(in_path, std::ios::binary) << *input;
  const std::string out_path = tempPath();
  const std::string err_path = tempPath();
  // The pointers refer to strings owned by binary and args, which must stay unchanged until the
  // spawn.
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  RunResult result;
  pid_t pid = 0;
  // If the spawn fails or the child dies from a signal, exit_status keeps its initial value.
  if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  result.out = readAll(out_path);
  result.err = readAll(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  if (input) std::remove(in_path.c_str());
  return result;
}

// A final newline adds no empty line: "a\nb\n" gives two entries, and empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

}  // namespace tovik::cmd::testing
