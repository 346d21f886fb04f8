#pragma once

// A scratch folder per test and the small file helpers the suites share.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tovik::testsupport {

// A fresh folder under /tmp (whatever TMPDIR says), removed with everything
// in it at the end of the scope (folders a test made unreadable included).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the folder.
  std::string Join(const std::string& name) const { return (path_ / name).string(); }
  // Names of the entries directly inside, sorted.
  std::vector<std::string> entries() const;

 private:
  std::filesystem::path path_;
};

// Writes the whole file (created or truncated) and sets its mode.
void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644);
// The whole file; "" when it cannot be read.
std::string ReadFile(const std::string& path);
// The permission bits of a file, 0 when it does not exist.
mode_t FileMode(const std::string& path);
// Names in a folder, sorted; none when it cannot be read.
std::vector<std::string> FolderEntries(const std::string& path);

}  // namespace tovik::testsupport
