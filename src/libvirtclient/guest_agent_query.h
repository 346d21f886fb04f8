#pragma once

// The QEMU guest-agent query shared by the listing and the agent probe: a ping,
// then the OS, interface and host-name commands, read into GuestAgentInfo.

#include <libvirt/libvirt.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace tovik::libvirtclient {

struct GuestAgentInfo {
  std::string OSName;
  std::string OSVersion;
  core::OptionalList<std::string> IPAddresses;  // nullopt when none were kept
  std::string Hostname;
  bool Available = false;                             // the ping was answered
  std::chrono::system_clock::time_point CheckedAt{};  // time of that answer
};

inline constexpr const char* kAgentPing = R"({"execute":"guest-ping"})";
inline constexpr const char* kAgentOSInfo = R"({"execute":"guest-get-osinfo"})";
inline constexpr const char* kAgentInterfaces = R"({"execute":"guest-network-get-interfaces"})";
inline constexpr const char* kAgentHostName = R"({"execute":"guest-get-host-name"})";

// Sends one command text to an agent: its reply, or nullopt when it failed.
using AgentChannel = std::function<std::optional<std::string>(const std::string& command)>;

// Sends one command to the domain's agent through libvirt (default wait,
// flags 0): the reply, or nullopt when it failed.
std::optional<std::string> sendAgentCommand(virDomainPtr domain, const std::string& command);

// The domain's agent through libvirt (default wait, flags 0).
GuestAgentInfo getGuestAgentInfo(virDomainPtr domain);

// The same query over any channel. Without a ping answer nothing else is sent;
// later failures or unreadable replies leave their part empty.
GuestAgentInfo queryGuestAgent(const AgentChannel& channel);

// Reply readers. nullopt when the reply does not have the expected shape.
struct GuestOSInfo {
  std::string name;
  std::string version;
};
std::optional<GuestOSInfo> readOSInfoReply(std::string_view reply);
// Every kept "ip-address", interface by interface (empty when none was kept).
std::optional<std::vector<std::string>> readInterfacesReply(std::string_view reply);
std::optional<std::string> readHostNameReply(std::string_view reply);

// False for loopback ("127.0.0.1", "::1") and link-local ("169.254.", "fe80:").
bool keepGuestAddress(std::string_view address);

// The guest-agent installation attempt: six "guest-exec" command texts, in
// the order they are sent.
std::vector<std::string> guestAgentInstallCommands();

// Sends every installation command over the channel, each regardless of how
// the one before fared; answers and failures are ignored.
void sendGuestAgentInstall(const AgentChannel& channel);

}  // namespace tovik::libvirtclient
