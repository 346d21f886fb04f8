#pragma once

// `tovik vm console [name]`: the terminal on a VM's serial console until
// Ctrl+] (byte 0x1D), the end of standard input or the end of the stream.

#include <cstddef>

#include "cmd/command.h"
#include "libvirtclient/byte_channel.h"

namespace tovik::libvirtclient {
class Client;
}  // namespace tovik::libvirtclient

namespace tovik::cmd {

inline constexpr char kConsoleExitByte = 0x1D;
inline constexpr std::size_t kConsoleBufferSize = 1024;

// On the VM named by the first argument (RequireVMName runs first).
CommandStatus RunConsole(const Invocation& invocation, libvirtclient::Client& client);

// Guest to terminal: receives until an error or the end of the stream and
// writes every byte to `output_fd` (write errors are ignored).
void CopyGuestToTerminal(libvirtclient::ByteChannel& channel, int output_fd);

// Terminal to guest: reads `input_fd` until an error or its end and sends
// what was read; at the exit byte, sends what came before it and stops.
void CopyTerminalToGuest(int input_fd, libvirtclient::ByteChannel& channel);

}  // namespace tovik::cmd
