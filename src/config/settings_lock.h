#pragma once

// The editors' lock of a settings file: an exclusive flock of
// "<settings file>.lock" (created 0600 beside it), held for a scope. Every
// read-modify-write of the file (the access entries, the host registry)
// runs under it, so editors in several processes never lose each other's
// change. Not reentrant: one holder per process at a time.

#include <string>

namespace tovik::config {

class SettingsEditLock {
 public:
  explicit SettingsEditLock(const std::string& settings_path);
  ~SettingsEditLock();
  SettingsEditLock(const SettingsEditLock&) = delete;
  SettingsEditLock& operator=(const SettingsEditLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace tovik::config
