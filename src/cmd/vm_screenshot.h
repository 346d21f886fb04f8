#pragma once

// `tovik vm screenshot NAME FILE.png`: the VM's current screen as a PNG file.

#include "cmd/command.h"

namespace tovik::libvirtclient {
class Client;
}  // namespace tovik::libvirtclient

namespace tovik::cmd {

// Arguments: the VM's name and the file to write (replaced when it exists).
CommandStatus RunScreenshot(const Invocation& invocation, libvirtclient::Client& client);

}  // namespace tovik::cmd
