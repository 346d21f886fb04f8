/*
 * Runs the built executable in a child process and collects its exit status and output through
 * temporary files. RunTovik prepares argv, the environment and the file names before it forks; the
 * child puts the files on its standard streams and calls execve, while the parent waits, reads the
 * files back and removes them. Files instead of pipes let the child write a lot without blocking
 * on a reader.
 */
#include "support/run_tovik.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace tovik::testsupport {

namespace {

// A new empty file of its own.
std::string emptyTempFile() {
  char pattern[] = "/tmp/tovik-run-XXXXXX";
  int fd = ::mkstemp(pattern);
  if (fd >= 0) ::close(fd);
  return pattern;
}

std::vector<std::string> childEnvironment(const RunOptions& options) {
  std::vector<std::string> entries;
  if (options.environment) {
    entries = *options.environment;
  } else {
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  }
  // A name set in `env` replaces its inherited entry: with LANG set to C, an inherited LANG=en_US
  // is dropped here and LANG=C is appended below.
  std::erase_if(entries, [&](const std::string& entry) { return options.env.count(entry.substr(0, entry.find('='))); });
  for (const auto& [name, value] : options.env) {
    std::string entry = name;
    entry += '=';
    entry += value;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The pointers lead into the strings themselves, so `words` must outlive the result and stay
// unchanged; the final null ends the list for execve.
std::vector<char*> pointersOf(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  pointers.reserve(words.size() + 1);
  for (auto& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

int waitFor(pid_t child) {
  int status = 0;
  // A signal handler can interrupt waitpid before the child ends, so EINTR means wait again. An
  // exit with 3 gives 3, death by a signal gives -1.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

RunResult RunTovik(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> words{TOVIK_BINARY_DIR "/tovik"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv = pointersOf(words);
  std::vector<std::string> environment = childEnvironment(options);
  std::vector<char*> envp = pointersOf(environment);
  const std::string in_path = options.input ? emptyTempFile() : "/dev/null";
  if (options.input) WriteFile(in_path, *options.input, 0600);
  const std::string out_path = emptyTempFile();
  const std::string err_path = emptyTempFile();

  RunResult result;
  const pid_t child = ::fork();
  if (child == 0) {
    // System calls only from here on.
    int in = ::open(in_path.c_str(), O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_TRUNC);
    int err = ::open(err_path.c_str(), O_WRONLY | O_TRUNC);
    if (in < 0 || out < 0 || err < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (options.in_child != nullptr) {
      if (int status = options.in_child(); status != 0) ::_exit(status);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // When fork fails, exit_status keeps its -1 and both outputs are empty.
  if (child > 0) result.exit_status = waitFor(child);
  result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  if (options.input) std::remove(in_path.c_str());
  return result;
}

RunResult RunTovik(const std::vector<std::string>& args, const std::optional<std::string>& input) {
  return RunTovik(args, RunOptions{.input = input});
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  // A line end at the very end adds no empty line: "a\nb" and "a\nb\n" both give two lines, and an
  // empty text gives none.
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

}  // namespace tovik::testsupport
