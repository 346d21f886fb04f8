#pragma once

// Runs a host program (qemu-img, genisoimage, mkisofs, ssh) with an argument
// vector, found through PATH, never through a shell, and waits for it.

#include <string>
#include <vector>

#include "core/result.h"

namespace tovik::host {

enum class ProgramOutput {
  kDiscard,  // standard input, output and error on /dev/null
  kInherit,  // the caller's own (the terminal is handed to the program)
};

// Success is exit status 0. Errors: `exec: "<name>": <reason>` when the
// program cannot start (for a missing one, "executable file not found in
// $PATH"), "exit status <n>" for another status, "signal: <name>" when a
// signal ended it.
core::Status RunHostProgram(const std::vector<std::string>& arguments, ProgramOutput output = ProgramOutput::kDiscard);

}  // namespace tovik::host
