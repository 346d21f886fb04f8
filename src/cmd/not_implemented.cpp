/*
 * Answers a command with a fatal status naming its command path.
 */
#include "cmd/commands.h"

namespace tovik::cmd {

CommandStatus NotImplementedYet(const Invocation& invocation) {
  return CommandStatus::Fatal(invocation.CommandPath() + ": not implemented yet");
}

}  // namespace tovik::cmd
