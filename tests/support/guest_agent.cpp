/*
 * Exchanges JSON with the guest agent through libvirt's QEMU API; the wait repeats a ping through
 * AgentCommand until one is answered or the time is up.
 */
#include "support/guest_agent.h"

#include <libvirt/libvirt-qemu.h>

#include <thread>

#include "libvirtclient/errors.h"
#include "libvirtclient/handles.h"

namespace tovik::testsupport {

core::Result<std::string> AgentCommand(virDomainPtr domain, std::string_view command,
                                       std::chrono::seconds reply_timeout) {
  std::string text(command);
  char* reply = virDomainQemuAgentCommand(domain, text.c_str(), static_cast<int>(reply_timeout.count()), 0);
  if (reply == nullptr) return libvirtclient::LastError().Wrap("guest agent");
  return libvirtclient::TakeString(reply);
}

core::Status WaitForGuestAgent(virDomainPtr domain, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto reply = AgentCommand(domain, R"({"execute":"guest-ping"})", std::chrono::seconds(2));
    if (reply) return {};
    // The deadline is checked after an attempt, so at least one ping is sent even with a timeout
    // of zero, and there is always an error to wrap.
    if (std::chrono::steady_clock::now() >= deadline) {
      return reply.error().Wrap("no guest-ping answer within " + std::to_string(timeout.count()) + " ms");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

}  // namespace tovik::testsupport
