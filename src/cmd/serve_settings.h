#pragma once

// The parts of `tovik serve` that concern where the settings live and
// whether they are usable, and starting without anyone to ask.

#include <string>

#include "cmd/command_status.h"

namespace tovik::cmd {

// `--config PATH`: the settings file for the whole process, exactly as
// TOVIK_CONFIG=PATH (so every reader and writer of the settings agrees).
void UseSettingsFile(const std::string& path);

// `--check-config`: the settings file exists, decodes, passes the rules, and
// its TLS certificate and key (when set) load and belong together. Prints
// "Configuration OK: PATH" or ends as a fatal failure with the reason.
CommandStatus CheckSettings();

// Under a service manager without a terminal nobody can answer the
// first-time passphrase prompt: logs the one line that says how to store a
// passphrase and returns true.
bool NobodyToAskForPassphrase();

}  // namespace tovik::cmd
