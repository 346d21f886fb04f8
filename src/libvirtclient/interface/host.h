#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/records.h"
#include "host/memory_figures.h"
#include "libvirtclient/interface/common.h"

namespace tovik::libvirtclient {

// Keeps a callback of WatchConnection registered while it lives.
class ConnectionWatch {
 public:
  virtual ~ConnectionWatch() = default;
};

// The host and the connection to its hypervisor.
class HostInterface {
 public:
  virtual ~HostInterface() = default;

  // Memory, cores, storage and interface figures of the host.
  virtual Result<core::HostResources> GetHostResources() = 0;
  // The host's memory as GetHostResources counts it: its total, and used as
  // the total less the free memory (one source for the figures and the charts).
  virtual Result<host::MemoryFigures> GetHostMemory() = 0;
  // Host name, hypervisor version and health checks.
  virtual Result<core::HostStatus> GetHostStatus() = 0;
  // The host's network interfaces a VM may bridge to; nullopt when none qualifies.
  virtual Result<core::OptionalList<core::SystemInterface>> GetSystemInterfaces() = 0;
  // False while no hypervisor is reachable (the stand-by client), for the health check and open consoles.
  virtual bool HasHypervisor() const = 0;
  // How many times the client opened a new hypervisor connection after losing one.
  virtual std::uint64_t Reconnects() const = 0;
  // Calls `on_lost` each time the client learns that its hypervisor connection
  // is gone (the daemon stopped or the socket broke), on whichever thread
  // learns it; the callback must not block or call the client. It stays
  // registered while the watch lives.
  virtual std::unique_ptr<ConnectionWatch> WatchConnection(const std::function<void()>& on_lost) = 0;
  // Closes the connection; later calls fail.
  virtual Status Close() = 0;
};

}  // namespace tovik::libvirtclient
