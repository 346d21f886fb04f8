#pragma once

#include <span>

#include "webassets/embedded_files.h"

namespace tovik::cmd {

// Runs the command tree over the process arguments; returns the exit status.
int Execute(int argc, char** argv, std::span<const webassets::EmbeddedFile> web_files);

}  // namespace tovik::cmd
