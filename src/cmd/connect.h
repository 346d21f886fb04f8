#pragma once

#include <memory>
#include <string_view>

#include "libvirtclient/client.h"

namespace tovik::cmd {

// Opens the hypervisor client the commands use ("qemu:///system", pools
// "isos" and "templates"); on failure ends with the fatal log line
// "<failure_prefix>: <error>".
std::unique_ptr<libvirtclient::Client> ConnectOrFatal(std::string_view failure_prefix);

// Closes the client on a command's normal way out.
void CloseClient(libvirtclient::Client& client);

}  // namespace tovik::cmd
