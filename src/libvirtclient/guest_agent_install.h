#pragma once

// The guest-agent installation attempt: six "guest-exec" commands sent over
// the agent channel, each regardless of how the one before fared.

#include <string>
#include <vector>

#include "libvirtclient/guest_agent_query.h"

namespace tovik::libvirtclient {

// The six command texts in the order they are sent.
std::vector<std::string> guestAgentInstallCommands();

// Sends every command over the channel; answers and failures are ignored.
void sendGuestAgentInstall(const AgentChannel& channel);

}  // namespace tovik::libvirtclient
