#pragma once

// The QEMU guest agent of a running test domain (libvirt-qemu).

#include <libvirt/libvirt.h>

#include <chrono>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tovik::testsupport {

// Sends one agent command (JSON text such as {"execute":"guest-ping"}) and
// gives the agent's JSON reply.
core::Result<std::string> AgentCommand(virDomainPtr domain, std::string_view command,
                                       std::chrono::seconds reply_timeout = std::chrono::seconds(5));

// Polls guest-ping until the agent answers; the error quotes libvirt's last
// answer when the timeout passes first.
core::Status WaitForGuestAgent(virDomainPtr domain, std::chrono::milliseconds timeout);

}  // namespace tovik::testsupport
