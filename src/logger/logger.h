#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <source_location>
#include <string_view>

#include "logger/level.h"
#include "logger/log_entry.h"

namespace tovik::logger {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// The structured logger: one JSON object per line on its writer. Entries that
// cannot be encoded go as a plain line to the fallback stream (standard error).
// Each line reaches the writer in one write; the logger itself has no lock.
class Logger {
 public:
  explicit Logger(Level level, std::ostream& writer);

  void SetLevel(Level level) { level_ = level; }
  Level level() const { return level_; }

  void Info(std::string_view message, const FieldMap& fields = {},
            std::source_location location = std::source_location::current());
  void Warn(std::string_view message, const FieldMap& fields = {},
            std::source_location location = std::source_location::current());
  void Error(std::string_view message, const FieldMap& fields = {},
             std::source_location location = std::source_location::current());
  // Logs at FATAL and flushes, then returns: for work that ends by returning
  // its status (a command).
  void LogFatal(std::string_view message, const FieldMap& fields = {},
                std::source_location location = std::source_location::current());
  // Logs at FATAL, flushes standard output and ends the process with status 1
  // at once (no exit handlers run).
  [[noreturn]] void Fatal(std::string_view message, const FieldMap& fields = {},
                          std::source_location location = std::source_location::current());

  // Seams for tests.
  void SetClock(Clock clock) { clock_ = std::move(clock); }
  void SetFallbackWriter(std::ostream& fallback) { fallback_ = &fallback; }

 private:
  void log(Level level, std::string_view message, const FieldMap& fields, const std::source_location& location);
  void writePlain(Level level, const std::string& function, std::string_view message);

  Level level_;
  std::ostream* writer_;
  std::ostream* fallback_;
  Clock clock_;
};

// A logger at the given level writing to standard output.
Logger NewLogger(Level level);

// The process-wide logger: INFO, standard output.
Logger& GlobalLogger();
void SetGlobalLevel(Level level);

void Info(std::string_view message, const FieldMap& fields = {},
          std::source_location location = std::source_location::current());
void Warn(std::string_view message, const FieldMap& fields = {},
          std::source_location location = std::source_location::current());
void Error(std::string_view message, const FieldMap& fields = {},
           std::source_location location = std::source_location::current());
void LogFatal(std::string_view message, const FieldMap& fields = {},
              std::source_location location = std::source_location::current());
[[noreturn]] void Fatal(std::string_view message, const FieldMap& fields = {},
                        std::source_location location = std::source_location::current());

}  // namespace tovik::logger
