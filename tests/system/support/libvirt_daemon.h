#pragma once

// The host's libvirt daemon as the setup script runs it (`libvirtd -d`, pid in
// /run/libvirtd.pid), for tests that stop and start it. Other test runs share
// this daemon: stop it as rarely as possible and always start it again.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "core/result.h"

namespace tovik::testsupport {

class LibvirtDaemon {
 public:
  // The running daemon of the pid file; an error when there is none.
  static core::Result<LibvirtDaemon> Running();

  // SIGTERM to the daemon's pid, then waits until the process is gone
  // (SIGKILL after `patience`).
  core::Status Stop(std::chrono::milliseconds patience = std::chrono::seconds(30));
  // Starts `libvirtd -d` on the CPUs the stopped daemon was allowed to use,
  // with no descriptor of this process but /dev/null on its standard streams.
  core::Status Start();
  // Polls until a new qemu:///system connection opens.
  core::Status WaitUntilAnswering(std::chrono::milliseconds patience = std::chrono::seconds(60));

  // True when the process of the pid file is alive.
  static bool IsRunning();

 private:
  LibvirtDaemon(pid_t pid, std::string cpus) : pid_(pid), cpus_(std::move(cpus)) {}

  pid_t pid_;
  std::string cpus_;  // Cpus_allowed_list of the daemon, e.g. "0-1"
};

}  // namespace tovik::testsupport
