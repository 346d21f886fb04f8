/*
 * Creates a uniquely named folder for a test and deletes it again, and gives tests short ways to
 * write, read and list files. TempDir gets its listing from FolderEntries; the file helpers work
 * on any path. A folder that cannot be created throws, while a failed read or listing gives an
 * empty result.
 */
#include "support/temp_dir.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tovik::testsupport {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // Always under /tmp: some tests point TMPDIR at a folder they watch.
  std::string pattern = "/tmp/tovik-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Removal needs read, write and search rights on each folder. The iterator yields a folder
  // before entering it, so adding the rights on the way opens the levels below.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (const auto& entry : fs::recursive_directory_iterator(path_, ignored)) {
    if (entry.is_directory(ignored))
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::entries() const { return FolderEntries(path_.string()); }

void WriteFile(const std::string& path, const std::string& content, mode_t mode) {
  // The mode is set after writing because the umask limits a new file's mode and an existing file
  // keeps its old one.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  ::chmod(path.c_str(), mode);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

mode_t FileMode(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0;
  // Drops the file type bits: 0100644 becomes 0644.
  return status.st_mode & 07777;
}

std::vector<std::string> FolderEntries(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(path, ignored)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tovik::testsupport
