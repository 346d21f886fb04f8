#pragma once

// `tovik vm launch [name]`: one VM with fixed defaults from the library image
// "ubuntu-server-template", with a generated password for the user "ubuntu".

#include <optional>
#include <string>

#include "cmd/command.h"
#include "core/records.h"
#include "core/result.h"

namespace tovik::libvirtclient {
class Client;
}  // namespace tovik::libvirtclient

namespace tovik::cmd {

// Fails with "Invalid VM name: <reason>" when the name (the guest's host
// name) is not a valid host name; runs before the connection is opened.
CommandStatus CheckLaunchName(const Invocation& invocation);

// Generates the password, creates and starts the VM on `client`.
CommandStatus RunLaunch(const Invocation& invocation, libvirtclient::Client& client);

// 16 random bytes in URL-safe base64 with "=" padding: 24 characters; an
// error when the system's random source fails.
core::Result<std::string> GenerateLaunchPassword();

// URL-safe base64 (RFC 4648 section 5) with "=" padding.
std::string EncodeBase64URL(const unsigned char* data, std::size_t size);

// The public key lines of ~/.ssh/id_rsa.pub (under $HOME), stripped, joined
// by line feeds; "" when the file is missing or empty.
std::string ReadLaunchSSHKeys();

// The raw user-data: host name, the user "ubuntu" (password usable, the keys
// authorized), the password for that user, packages, login banner, SSH.
std::string LaunchUserData(const std::string& vm_name, const std::string& password, const std::string& ssh_keys);

// The creation request of a launch.
core::VMCreationConfig LaunchRequest(const std::string& vm_name, const std::string& password,
                                     const std::string& ssh_keys);

}  // namespace tovik::cmd
