#pragma once

// The texts of libvirt's event codes, and the state a change leaves behind
// where the event itself says it. Private to the event monitor.

#include <optional>
#include <string>

namespace tovik::libvirtclient::events {

// A domain lifecycle event's type ("defined" ... "crashed"); "" for codes
// this program does not know.
std::string DomainEventType(int event);
// The VM state name a domain lifecycle event implies, as the VM listing
// names states ("" after "undefined"); nothing when the VM must be asked.
std::optional<std::string> DomainEventState(int event);
// "defined", "undefined", "started", "stopped"; "" for the rest.
std::string NetworkEventType(int event);
std::string StoragePoolEventType(int event);
// "connected", "disconnected"; "" for the rest.
std::string AgentEventType(int state);

}  // namespace tovik::libvirtclient::events
