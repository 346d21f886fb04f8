#pragma once

// Reading a secret from the terminal with local echo off.

#include <string>

#include "core/result.h"

namespace tovik::cmd {

// Reads one line from the terminal on fd with echo off (canonical input,
// signal characters and CR-to-LF mapping kept on), byte by byte: a backspace
// (8) removes the last byte read, a carriage return is dropped, a line feed
// ends the line and is not part of it; end of input ends it when at least one
// byte was read and is the error "EOF" otherwise. The terminal settings are
// restored on every way out. When fd is not a terminal, taking its settings
// fails and that failure is the error.
core::Result<std::string> ReadSecretLine(int fd);

}  // namespace tovik::cmd
