#include "config/settings_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "config/settings_file.h"

namespace tovik::config {

SettingsEditLock::SettingsEditLock(const std::string& settings_path) {
  std::string directory = std::filesystem::path(settings_path).parent_path().string();
  if (!directory.empty()) (void)CreateSettingsDirectory(directory);
  fd_ = ::open((settings_path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

SettingsEditLock::~SettingsEditLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace tovik::config
