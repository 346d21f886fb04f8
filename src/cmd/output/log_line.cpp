/*
 * Formats time-stamped log lines and writes them to standard error, either going on or ending the
 * process.
 */
#include "cmd/output/log_line.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>

namespace tovik::cmd::output {

std::string FormatLogLine(std::chrono::system_clock::time_point when, std::string_view message) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::size_t length = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(stamp, length);
  line += message;
  return line;
}

void LogLine(std::string_view message) {
  // Earlier standard output goes out first, which keeps the order when both streams share a
  // terminal.
  std::cout.flush();
  std::cerr << FormatLogLine(std::chrono::system_clock::now(), message) << '\n';
  std::cerr.flush();
}

void Fatal(std::string_view message) {
  LogLine(message);
  // _Exit need not flush C streams, so buffered output could be lost without this.
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace tovik::cmd::output
