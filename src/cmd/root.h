#pragma once

#include <span>

#include "webassets/embedded_files.h"

namespace tovik::cmd {

// Runs the command tree over the process arguments; returns the exit status.
// Command-line errors are reported on standard error and give status 1.
int Execute(int argc, char** argv, std::span<const webassets::EmbeddedFile> web_files);

// The web UI files handed to Execute, kept for the life of the process.
std::span<const webassets::EmbeddedFile> WebFiles();

}  // namespace tovik::cmd
