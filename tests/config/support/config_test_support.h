#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/environment.h"

namespace tovik::config::testing {

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteTextFile(const std::string& path, const std::string& text, mode_t mode = 0644);
std::string ReadTextFile(const std::string& path);
mode_t FileMode(const std::string& path);
// Names in a folder, sorted.
std::vector<std::string> FolderEntries(const std::string& path);

// An environment holding exactly these variables.
Environment MapEnvironment(std::map<std::string, std::string> variables);

struct ChildResult {
  int exit_status = -1;  // -1 when the child did not exit normally
  std::string output;    // what the child wrote to the pipe
};

// Runs `body` in a child process; `body` writes its report to the given file
// descriptor and returns the child's exit status.
ChildResult RunInChild(const std::function<int(int report_fd)>& body);

}  // namespace tovik::config::testing
