#include <libvirt/libvirt-qemu.h>
#include <libvirt/virterror.h>

#include <nlohmann/json.hpp>

#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/guest_agent_query.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/standby_client.h"
#include "libvirtclient/vm_lookup.h"

namespace tovik::libvirtclient {

namespace {

struct ProgramRun {
  const char* path;
  std::vector<std::string> arguments;
};

// The guest's package manager is not detected: apt, yum and dnf are all tried, and the systemctl
// runs come last because they need the package in place.
std::vector<ProgramRun> installRuns() {
  return {{"/usr/bin/apt", {"update"}},
          {"/usr/bin/apt", {"install", "-y", "qemu-guest-agent"}},
          {"/usr/bin/yum", {"install", "-y", "qemu-guest-agent"}},
          {"/usr/bin/dnf", {"install", "-y", "qemu-guest-agent"}},
          {"/usr/bin/systemctl", {"enable", "qemu-guest-agent"}},
          {"/usr/bin/systemctl", {"start", "qemu-guest-agent"}}};
}

// ordered_json keeps the insertion order, so the first text is
// {"execute":"guest-exec","arguments":{"path":"/usr/bin/apt","arg":["update"],"capture-output":true}}.
std::string guestExecCommand(const ProgramRun& run) {
  nlohmann::ordered_json command;
  command["execute"] = "guest-exec";
  command["arguments"]["path"] = run.path;
  command["arguments"]["arg"] = run.arguments;
  command["arguments"]["capture-output"] = true;
  return command.dump();
}

}  // namespace

std::vector<std::string> guestAgentInstallCommands() {
  std::vector<std::string> commands;
  for (const ProgramRun& run : installRuns()) commands.push_back(guestExecCommand(run));
  return commands;
}

void sendGuestAgentInstall(const AgentChannel& channel) {
  for (const std::string& command : guestAgentInstallCommands()) (void)channel(command);
}

Result<bool> Client::CheckGuestAgentStatus(const std::string& uuid) {
  if (standBy()) return false;
  return run([&]() -> Result<bool> {
    auto domain = lookupDomainByUUID(connection(), uuid);
    if (!domain) return domain.error();
    return getGuestAgentInfo(domain->get()).Available;
  });
}

Result<std::string> Client::GetGuestAgentStatus(const std::string& name) {
  return run([&]() -> Result<std::string> {
    auto domain = lookupDomainByName(connection(), name);
    if (!domain) return domain.error();
    return std::string(getGuestAgentInfo(domain->get()).Available ? "Available" : "Not Available");
  });
}

Status Client::InstallGuestAgent(const std::string& uuid) {
  if (standBy()) return standby::NotImplemented();
  return run([&]() -> Status {
    auto domain = lookupDomainByUUID(connection(), uuid);
    if (!domain) return domain.error();
    int state = 0;
    int reason = 0;
    if (virDomainGetState(domain->get(), &state, &reason, 0) < 0) return LastError().Wrap("get domain state");
    if (state != VIR_DOMAIN_RUNNING)
      return core::Error("VM must be running to install guest agent", core::ErrorKind::kConflict);
    virDomainPtr raw = domain->get();
    sendGuestAgentInstall([raw](const std::string& command) { return sendAgentCommand(raw, command); });
    return {};
  });
}

}  // namespace tovik::libvirtclient
