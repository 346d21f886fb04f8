#pragma once

#include <functional>
#include <memory>

#include "core/result.h"

namespace tovik::libvirtclient {
class Client;
}  // namespace tovik::libvirtclient

namespace tovik::cmd {

// Opens the hypervisor client for one command run.
using Connector = std::function<core::Result<std::unique_ptr<libvirtclient::Client>>()>;

// The client the commands use on the host: "qemu:///system", pools "isos"
// and "templates".
Connector SystemConnector();

}  // namespace tovik::cmd
