#pragma once

// `tovik vm ssh [name]`: logs into a VM's first guest address as "ubuntu"
// with the key file ~/.ssh/id_rsa through the host's ssh program.

#include <string>
#include <vector>

#include "cmd/command.h"

namespace tovik::libvirtclient {
class Client;
}  // namespace tovik::libvirtclient

namespace tovik::cmd {

// On the VM named by the first argument (RequireVMName runs first).
CommandStatus RunSSH(const Invocation& invocation, libvirtclient::Client& client);

// "ssh", "-i", "~/.ssh/id_rsa", "ubuntu@<address>" (the "~" unexpanded).
std::vector<std::string> SSHArguments(const std::string& address);

}  // namespace tovik::cmd
