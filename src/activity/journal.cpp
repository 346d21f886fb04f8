#include "activity/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/json_codec.h"
#include "core/records_json.h"

namespace tovik::activity {

namespace {

std::string rotatedName(const std::string& path, int generation) {
  return generation == 0 ? path : path + "." + std::to_string(generation);
}

core::Status writeAll(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t now = ::write(fd, text.data() + written, text.size() - written);
    if (now < 0 && errno == EINTR) continue;
    if (now < 0) return core::Error(std::string("write activity journal: ") + std::strerror(errno));
    written += static_cast<std::size_t>(now);
  }
  return {};
}

// The entries of one file, oldest first.
void readFile(const std::string& path, std::vector<core::ActivityEvent>& out) {
  std::ifstream file(path, std::ios::binary);
  std::string line;
  while (std::getline(file, line)) {
    auto entry = core::DecodeJSON<core::ActivityEvent>(line, core::JSONInput::kWholeText);
    if (entry) out.push_back(std::move(*entry));
  }
}

}  // namespace

Journal::Journal(std::string path, std::size_t rotate_bytes) : path_(std::move(path)), rotate_bytes_(rotate_bytes) {}

core::Status Journal::rotateLocked() {
  for (int generation = kJournalFiles - 1; generation > 0; --generation) {
    std::string older = rotatedName(path_, generation - 1);
    if (::access(older.c_str(), F_OK) != 0) continue;
    if (::rename(older.c_str(), rotatedName(path_, generation).c_str()) != 0) {
      return core::Error(std::string("rotate activity journal: ") + std::strerror(errno));
    }
  }
  return {};
}

core::Status Journal::Append(const core::ActivityEvent& entry) {
  std::string line = core::EncodeJSON(entry) + "\n";
  std::lock_guard lock(mu_);
  struct stat current {};
  if (::stat(path_.c_str(), &current) == 0 && static_cast<std::size_t>(current.st_size) + line.size() > rotate_bytes_) {
    if (core::Status rotated = rotateLocked(); !rotated) return rotated;
  }
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ignored);
  int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return core::Error("open " + path_ + ": " + std::strerror(errno));
  core::Status written = writeAll(fd, line);
  if (written && ::fsync(fd) != 0) written = core::Error(std::string("sync activity journal: ") + std::strerror(errno));
  ::close(fd);
  return written;
}

std::vector<core::ActivityEvent> Journal::Read(const JournalPage& page) const {
  std::vector<core::ActivityEvent> all;
  {
    std::lock_guard lock(mu_);
    for (int generation = kJournalFiles - 1; generation >= 0; --generation) readFile(rotatedName(path_, generation), all);
  }
  std::size_t end = all.size();
  if (!page.before.empty()) {
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].ID == page.before) end = i;
    }
  }
  std::vector<core::ActivityEvent> picked;
  for (std::size_t i = end; i > 0 && picked.size() < page.limit; --i) {
    if (page.actor.empty() || all[i - 1].Actor == page.actor) picked.push_back(std::move(all[i - 1]));
  }
  return {picked.rbegin(), picked.rend()};
}

}  // namespace tovik::activity
