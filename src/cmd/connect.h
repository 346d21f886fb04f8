#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/result.h"

namespace tovik::libvirtclient {
class Client;
}  // namespace tovik::libvirtclient

namespace tovik::cmd {

class Invocation;

// What a command connects to: the libvirt URI it opens and the pools of the
// settings.
struct ConnectTarget {
  std::string uri;
  std::string iso_pool = "isos";
  std::string template_pool = "templates";
};

// Opens the hypervisor client for one command run.
using Connector = std::function<core::Result<std::unique_ptr<libvirtclient::Client>>(const ConnectTarget& target)>;

// Opens libvirt's connection to the target's URI.
Connector SystemConnector();

// The target of a command from its global flags and the settings:
// -c/--connect URI (a URI the registry would accept, opened as a host's),
// else --socket PATH (the local daemon on that socket), else the host named
// by --host (default "local", the settings' "libvirt"."uri"). Errors: the
// settings' own, "unknown host NAME", a refused URI, "--connect and --host
// cannot be used together", "--socket is for the local host only".
core::Result<ConnectTarget> TargetOfFlags(const Invocation& invocation);

// The target of the registered host `name`.
core::Result<ConnectTarget> TargetOfHost(const std::string& name);

}  // namespace tovik::cmd
