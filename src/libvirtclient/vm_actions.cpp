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

struct ActionCall {
  VMAction action;
  std::string_view name;
  StateChange call;
  const char* activity_action;
  const char* activity_message;
};

// These wrappers fix the flags at 0 so that both calls fit the one-parameter StateChange type.
int rebootDomain(virDomainPtr domain) { return virDomainReboot(domain, 0); }
int resetDomain(virDomainPtr domain) { return virDomainReset(domain, 0); }

constexpr std::array<ActionCall, 6> kVMActions{{
    {VMAction::kStart, "start", virDomainCreate, "VM Started", "Virtual machine started successfully"},
    {VMAction::kStop, "stop", virDomainShutdown, "VM Stopped", "Virtual machine shut down gracefully"},
    {VMAction::kReboot, "reboot", rebootDomain, "VM Rebooted", "Virtual machine rebooted"},
    {VMAction::kForceStop, "force-stop", virDomainDestroy, "VM Force Stopped", "Virtual machine force stopped"},
    {VMAction::kPause, "pause", virDomainSuspend, "VM Paused", "Virtual machine paused"},
    {VMAction::kResume, "resume", virDomainResume, "VM Resumed", "Virtual machine resumed"},
}};

const ActionCall& callOf(VMAction action) {
  for (const ActionCall& call : kVMActions) {
    if (call.action == action) return call;
  }
  return kVMActions.front();
}

// Looks the domain up by name and makes the call; libvirt's error unwrapped.
Status changeByName(virConnectPtr connection, const std::string& name, StateChange call) {
  auto domain = lookupDomainByName(connection, name);
  if (!domain) return domain.error();
  if (call(domain->get()) < 0) return LastError();
  return {};
}

}  // namespace

std::optional<VMAction> ParseVMAction(std::string_view name) {
  for (const ActionCall& call : kVMActions) {
    if (call.name == name) return call.action;
  }
  return std::nullopt;
}

Status Client::PerformVMAction(const std::string& uuid, VMAction action) {
  return run([&]() -> Status {
    auto domain = lookupDomainByUUID(connection(), uuid);
    if (!domain) return domain.error();
    std::string name = domainName(domain->get());
    const ActionCall& selected = callOf(action);
    if (selected.call(domain->get()) < 0) return LastError();
    activity().Add(selected.activity_action, name, "Success", selected.activity_message);
    return {};
  });
}

Status Client::StartVM(const std::string& name) {
  return run([&]() -> Status { return changeByName(connection(), name, virDomainCreate); });
}

Status Client::StopVM(const std::string& name) {
  return run([&]() -> Status { return changeByName(connection(), name, virDomainShutdown); });
}

Status Client::ForceStopVM(const std::string& name) {
  return run([&]() -> Status { return changeByName(connection(), name, virDomainDestroy); });
}

Status Client::RestartVM(const std::string& name, bool force) {
  return run([&]() -> Status { return changeByName(connection(), name, force ? resetDomain : rebootDomain); });
}

}  // namespace tovik::libvirtclient
