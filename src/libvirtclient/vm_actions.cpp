/*
 * Changes the run state of domains. A request by UUID carries its action as text, which selects a
 * table row holding the libvirt call and the activity entry to record. Requests by domain name
 * choose their call directly and record no activity. Both look the domain up first and turn a
 * negative libvirt result into the returned error.
 */
#include <libvirt/libvirt.h>

#include <array>
#include <string_view>

#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/vm_lookup.h"

namespace tovik::libvirtclient {

namespace {

using StateChange = int (*)(virDomainPtr);

struct VMAction {
  std::string_view name;
  StateChange call;
  const char* activity_action;
  const char* activity_message;
};

// These wrappers fix the flags at 0 so that both calls fit the one-parameter StateChange type.
int rebootDomain(virDomainPtr domain) { return virDomainReboot(domain, 0); }
int resetDomain(virDomainPtr domain) { return virDomainReset(domain, 0); }

// Shutdown and reboot return once the request is made, possibly before the guest has acted on it;
// virDomainDestroy ends the domain at once.
constexpr std::array<VMAction, 6> kVMActions{{
    {"start", virDomainCreate, "VM Started", "Virtual machine started successfully"},
    {"stop", virDomainShutdown, "VM Stopped", "Virtual machine shut down gracefully"},
    {"reboot", rebootDomain, "VM Rebooted", "Virtual machine rebooted"},
    {"force-stop", virDomainDestroy, "VM Force Stopped", "Virtual machine force stopped"},
    {"pause", virDomainSuspend, "VM Paused", "Virtual machine paused"},
    {"resume", virDomainResume, "VM Resumed", "Virtual machine resumed"},
}};

// The match is exact and case-sensitive. The returned pointer stays valid because the table has
// static storage.
const VMAction* findAction(std::string_view name) {
  for (const VMAction& action : kVMActions) {
    if (action.name == name) return &action;
  }
  return nullptr;
}

// Looks the domain up by name and makes the call; libvirt's error unwrapped.
Status changeByName(virConnectPtr connection, const std::string& name, StateChange call) {
  auto domain = lookupDomainByName(connection, name);
  if (!domain) return domain.error();
  if (call(domain->get()) < 0) return LastError();
  return {};
}

}  // namespace

Status Client::PerformVMAction(const std::string& uuid, const std::string& action) {
  auto domain = lookupDomainByUUID(connection(), uuid);
  if (!domain) return domain.error();
  std::string name = domainName(domain->get());
  const VMAction* selected = findAction(action);
  // Checked after the domain lookup, so an unknown UUID is reported ahead of an unknown action.
  if (selected == nullptr) return core::Error("unknown action", core::ErrorKind::kInvalidArgument);
  if (selected->call(domain->get()) < 0) return LastError();
  activity().Add(selected->activity_action, name, "Success", selected->activity_message);
  return {};
}

Status Client::StartVM(const std::string& name) { return changeByName(connection(), name, virDomainCreate); }

Status Client::StopVM(const std::string& name) { return changeByName(connection(), name, virDomainShutdown); }

Status Client::ForceStopVM(const std::string& name) { return changeByName(connection(), name, virDomainDestroy); }

// With `force` the machine is reset without any guest shutdown.
Status Client::RestartVM(const std::string& name, bool force) {
  return changeByName(connection(), name, force ? resetDomain : rebootDomain);
}

}  // namespace tovik::libvirtclient
