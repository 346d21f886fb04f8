#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cmd/command.h"
#include "cmd/connect.h"
#include "webassets/embedded_files.h"

namespace tovik::cmd {

// Runs the command tree over the process arguments; returns the exit status.
// Command-line errors are reported on standard error and give status 1.
int Execute(int argc, char** argv, std::span<const webassets::EmbeddedFile> web_files);

// Runs the command tree over the words after the program name, opening the
// hypervisor client with `connect` for the commands that use one; returns the
// exit status. Everything is written to std::cout and std::cerr.
int Run(const std::vector<std::string>& words, const Connector& connect);

// The whole command tree over `app`, held by `root` (for the manual page and
// its tests; Run builds its own).
Command& NewRootCommand(CLI::App& app, std::unique_ptr<Command>& root);

// The manual page tovik(1) of the whole command tree (roff).
std::string ManPage();

// The web UI files handed to Execute, kept for the life of the process.
std::span<const webassets::EmbeddedFile> WebFiles();

}  // namespace tovik::cmd
