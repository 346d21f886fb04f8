#include "server/hosts/host_reply.h"

#include <utility>

namespace tovik::server::hosts {

HostReply DescribeHost(std::string name, std::string uri, const core::Result<core::HostStatus>& status) {
  HostReply reply{.Name = std::move(name), .URI = std::move(uri), .State = "down"};
  if (!status) {
    reply.Error = status.error().message();
    return reply;
  }
  reply.State = "up";
  reply.Version = status->HypervisorVersion;
  reply.VMs = status->TotalVMs;
  reply.Running = status->RunningVMs;
  return reply;
}

HostReply SilentHost(std::string name, std::string uri) {
  return {.Name = std::move(name), .URI = std::move(uri), .State = "down", .Error = kHostNotAnswering};
}

}  // namespace tovik::server::hosts
