#pragma once

// The command groups. Each group file adds its commands below the root; a
// command's behaviour is one function in its group file.

#include <string>

#include "cmd/command.h"

namespace tovik::cmd {

void AddVMCommands(Command& root);
void AddSnapshotCommands(Command& root);
void AddStorageCommands(Command& root);
void AddNetworkCommands(Command& root);
void AddImageCommands(Command& root);
void AddServeCommands(Command& root);   // serve and api-key
void AddAccessCommands(Command& root);  // token and passphrase
void AddHelpCommands(Command& root);    // help and completion
void AddHostCommands(Command& root);    // the host registry
void AddJobCommands(Command& root);     // background jobs of a server

}  // namespace tovik::cmd
