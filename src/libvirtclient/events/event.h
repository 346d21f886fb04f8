#pragma once

// A change reported by the hypervisor, in this program's own terms: no
// libvirt type reaches the code that consumes these.

#include <cstdint>
#include <functional>
#include <string>

namespace tovik::libvirtclient::events {

enum class Kind {
  kDomain,       // lifecycle of a VM
  kAgent,        // the guest agent's channel came or went
  kDevice,       // a device was added to or removed from a VM
  kNetwork,      // lifecycle of a virtual network
  kStoragePool,  // lifecycle of a storage pool
  kReset,        // the monitor lost its connection and is back: earlier state may be stale
};

// "domain", "agent", "device", "network", "storage-pool", "reset".
const char* KindName(Kind kind);

struct Event {
  Kind kind = Kind::kDomain;
  std::string type;       // "started", "connected", "added", ... ("" for kReset)
  std::string uuid;       // of the VM, network or pool
  std::string name;       // of the VM, network or pool
  std::string state;      // VM: its state name as listed; network, pool: "active" / "inactive"; "" when gone
  std::string device;     // kDevice: the device's alias
  std::int64_t time = 0;  // seconds since the Unix epoch, when the monitor received it
};

// Receives events on the monitor's threads; it must return quickly.
using EventSink = std::function<void(Event)>;

}  // namespace tovik::libvirtclient::events
