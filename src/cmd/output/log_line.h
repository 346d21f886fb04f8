#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tovik::cmd::output {

// "YYYY/MM/DD HH:MM:SS message" in local time, without a line end.
std::string FormatLogLine(std::chrono::system_clock::time_point when, std::string_view message);

// Writes the log line for now to standard error; the command goes on.
void LogLine(std::string_view message);

// Flushes standard output, writes the log line to standard error and ends the
// process at once with exit status 1, without the normal clean-up.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace tovik::cmd::output
