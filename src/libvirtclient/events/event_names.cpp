/*
 * Translates libvirt's numeric event codes into the texts that events carry, using plain switches
 * that keep no state and ask no connection. The type functions answer "" for a code without a case
 * of its own. DomainEventState goes further and gives the state that the event leaves behind,
 * taking its names from core::DomainStateName so that both sources of state use the same words.
 */
#include "libvirtclient/events/event_names.h"

#include <libvirt/libvirt.h>

#include "core/records.h"
#include "libvirtclient/events/event.h"

namespace tovik::libvirtclient::events {

// The switch has no default, so a compiler that warns about switches can point at a new Kind
// without a case. The return after it covers values outside the enumeration.
const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kDomain: return "domain";
    case Kind::kAgent: return "agent";
    case Kind::kDevice: return "device";
    case Kind::kNetwork: return "network";
    case Kind::kStoragePool: return "storage-pool";
    case Kind::kReset: return "reset";
  }
  return "reset";
}

std::string DomainEventType(int event) {
  switch (event) {
    case VIR_DOMAIN_EVENT_DEFINED: return "defined";
    case VIR_DOMAIN_EVENT_UNDEFINED: return "undefined";
    case VIR_DOMAIN_EVENT_STARTED: return "started";
    case VIR_DOMAIN_EVENT_SUSPENDED: return "suspended";
    case VIR_DOMAIN_EVENT_RESUMED: return "resumed";
    case VIR_DOMAIN_EVENT_STOPPED: return "stopped";
    case VIR_DOMAIN_EVENT_SHUTDOWN: return "shutdown";
    case VIR_DOMAIN_EVENT_PMSUSPENDED: return "pmsuspended";
    case VIR_DOMAIN_EVENT_CRASHED: return "crashed";
    default: return "";
  }
}

std::optional<std::string> DomainEventState(int event) {
  switch (event) {
    // An optional that holds an empty text, which callers must keep apart from the nullopt of the
    // default case.
    case VIR_DOMAIN_EVENT_UNDEFINED: return std::string();
    case VIR_DOMAIN_EVENT_STARTED:
    case VIR_DOMAIN_EVENT_RESUMED: return core::DomainStateName(VIR_DOMAIN_RUNNING);
    case VIR_DOMAIN_EVENT_SUSPENDED: return core::DomainStateName(VIR_DOMAIN_PAUSED);
    case VIR_DOMAIN_EVENT_STOPPED: return core::DomainStateName(VIR_DOMAIN_SHUTOFF);
    case VIR_DOMAIN_EVENT_PMSUSPENDED: return core::DomainStateName(VIR_DOMAIN_PMSUSPENDED);
    case VIR_DOMAIN_EVENT_CRASHED: return core::DomainStateName(VIR_DOMAIN_CRASHED);
    default: return std::nullopt;  // defined, shutdown: the VM may be running or not
  }
}

// Network codes are numbered separately from domain codes: 3 is stopped here but suspended for a
// domain. A code must therefore go to the function of its own event family.
std::string NetworkEventType(int event) {
  switch (event) {
    case VIR_NETWORK_EVENT_DEFINED: return "defined";
    case VIR_NETWORK_EVENT_UNDEFINED: return "undefined";
    case VIR_NETWORK_EVENT_STARTED: return "started";
    case VIR_NETWORK_EVENT_STOPPED: return "stopped";
    default: return "";
  }
}

std::string StoragePoolEventType(int event) {
  switch (event) {
    case VIR_STORAGE_POOL_EVENT_DEFINED: return "defined";
    case VIR_STORAGE_POOL_EVENT_UNDEFINED: return "undefined";
    case VIR_STORAGE_POOL_EVENT_STARTED: return "started";
    case VIR_STORAGE_POOL_EVENT_STOPPED: return "stopped";
    default: return "";  // created, deleted: the pool's storage, not its lifecycle
  }
}

std::string AgentEventType(int state) {
  switch (state) {
    case VIR_CONNECT_DOMAIN_EVENT_AGENT_LIFECYCLE_STATE_CONNECTED: return "connected";
    case VIR_CONNECT_DOMAIN_EVENT_AGENT_LIFECYCLE_STATE_DISCONNECTED: return "disconnected";
    default: return "";
  }
}

}  // namespace tovik::libvirtclient::events
