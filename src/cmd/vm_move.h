#pragma once

namespace tovik::cmd {

class Command;

// `vm move NAME --to HOST [--cold]`.
void AddVMMoveCommand(Command& vm);

}  // namespace tovik::cmd
