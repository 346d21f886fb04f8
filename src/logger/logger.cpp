#include "logger/logger.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "logger/caller.h"
#include "logger/timestamp.h"

namespace tovik::logger {
namespace {

constexpr std::string_view kServiceName = "tovik";

}  // namespace

// Both streams are kept as pointers and not owned, so they must outlive the logger.
Logger::Logger(Level level, std::ostream& writer)
    : level_(level), writer_(&writer), fallback_(&std::cerr), clock_(std::chrono::system_clock::now) {}

void Logger::Info(std::string_view message, const FieldMap& fields, std::source_location location) {
  log(Level::kInfo, message, fields, location);
}

void Logger::Warn(std::string_view message, const FieldMap& fields, std::source_location location) {
  log(Level::kWarn, message, fields, location);
}

void Logger::Error(std::string_view message, const FieldMap& fields, std::source_location location) {
  log(Level::kError, message, fields, location);
}

void Logger::LogFatal(std::string_view message, const FieldMap& fields, std::source_location location) {
  log(Level::kFatal, message, fields, location);
  writer_->flush();
}

void Logger::Fatal(std::string_view message, const FieldMap& fields, std::source_location location) {
  // The process ends even when the threshold drops this entry.
  log(Level::kFatal, message, fields, location);
  writer_->flush();
  // _Exit flushes nothing, so buffered output has to go out here. While std::cout is synchronised
  // with C stdio its text passes through stdout, hence fflush comes last.
  std::cout.flush();
  std::fflush(stdout);
  std::_Exit(1);
}

void Logger::log(Level level, std::string_view message, const FieldMap& fields, const std::source_location& location) {
  // Compared as numbers, so unnamed values work too: a threshold of 5 drops even kFatal.
  if (static_cast<std::int32_t>(level) < static_cast<std::int32_t>(level_)) return;
  const Caller caller = DescribeCaller(location);
  const LogEntry entry{FormatRFC3339(LocalTime(clock_())),
                       LevelName(level),
                       std::string(message),
                       std::string(kServiceName),
                       caller.Function,
                       caller.File,
                       caller.Line,
                       fields};
  auto line = EncodeLogEntry(entry);
  // The plain line leaves out the fields, which may be what could not be encoded.
  if (!line) return writePlain(level, caller.Function, message);
  line->push_back('\n');
  writer_->write(line->data(), static_cast<std::streamsize>(line->size()));
  // Flushing per entry keeps a later crash from losing lines still in the stream's buffer.
  writer_->flush();
}

void Logger::writePlain(Level level, const std::string& function, std::string_view message) {
  std::string line = FormatPlainStamp(LocalTime(clock_()));
  line += " [" + LevelName(level) + "] " + function + ": ";
  line += message;
  line += '\n';
  fallback_->write(line.data(), static_cast<std::streamsize>(line.size()));
  fallback_->flush();
}

Logger NewLogger(Level level) { return Logger(level, std::cout); }

Logger& GlobalLogger() {
  // Built on first use, which the language guarantees happens once even when several threads
  // arrive together.
  static Logger global(Level::kInfo, std::cout);
  return global;
}

void SetGlobalLevel(Level level) { GlobalLogger().SetLevel(level); }

void Info(std::string_view message, const FieldMap& fields, std::source_location location) {
  GlobalLogger().Info(message, fields, location);
}

void Warn(std::string_view message, const FieldMap& fields, std::source_location location) {
  GlobalLogger().Warn(message, fields, location);
}

void Error(std::string_view message, const FieldMap& fields, std::source_location location) {
  GlobalLogger().Error(message, fields, location);
}

void LogFatal(std::string_view message, const FieldMap& fields, std::source_location location) {
  GlobalLogger().LogFatal(message, fields, location);
}

void Fatal(std::string_view message, const FieldMap& fields, std::source_location location) {
  GlobalLogger().Fatal(message, fields, location);
}

}  // namespace tovik::logger
