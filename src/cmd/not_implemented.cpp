#include "cmd/commands.h"
#include "cmd/output/log_line.h"

namespace tovik::cmd {

void NotImplementedYet(const Invocation& invocation) {
  output::Fatal(invocation.CommandPath() + ": not implemented yet");
}

}  // namespace tovik::cmd
