#pragma once

// `tovik serve` as a child process: the built binary in a HOME of its own
// (a fresh settings file with its own API key), on a free loopback port,
// over the libvirt URI it is given. Stopped (Stop) at the latest when the
// object goes.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tovik::load {

class TovikProcess {
 public:
  // Starts the server and waits until /api/health answers (at most 30 s);
  // ok() tells whether it did, error() why not.
  TovikProcess(const std::filesystem::path& binary, const std::filesystem::path& home, const std::string& uri,
               const std::string& passphrase);
  ~TovikProcess();
  TovikProcess(const TovikProcess&) = delete;
  TovikProcess& operator=(const TovikProcess&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string URL(const std::string& path) const;
  // The API key the server wrote into its new settings file.
  const std::string& api_key() const { return api_key_; }
  // The server's resident set (VmRSS) in KiB, 0 once it is gone.
  long RSSKiB() const;
  // True while the process has not exited.
  bool Alive();
  // The last lines of what the server printed.
  std::string LogTail(std::size_t lines = 20) const;
  const std::filesystem::path& log() const { return log_; }
  // SIGTERM, then SIGKILL after 10 s; the exit status (128 + signal when
  // killed), -1 when it was not running.
  int Stop();

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int exit_status_ = -1;
  int port_ = 0;
  std::string api_key_;
  std::string error_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();

}  // namespace tovik::load
