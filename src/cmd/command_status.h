#pragma once

#include <string>
#include <utility>

#include "core/result.h"

namespace tovik::cmd {

// How a command ended. Success gives exit status 0. A failure gives exit
// status 1 and one text that the tree's runner writes: a fatal failure as the
// log line "YYYY/MM/DD HH:MM:SS <text>" on standard error, a reported failure
// on standard output exactly as it is.
class [[nodiscard]] CommandStatus {
 public:
  enum class Form { kSuccess, kFatal, kReported, kLogged };

  static CommandStatus Success() { return CommandStatus(Form::kSuccess, ""); }
  static CommandStatus Fatal(std::string message) { return CommandStatus(Form::kFatal, std::move(message)); }
  // "<failure>: <error message>" as a fatal failure.
  static CommandStatus Fatal(const std::string& failure, const core::Error& error) {
    return Fatal(failure + ": " + error.message());
  }
  static CommandStatus Reported(std::string text) { return CommandStatus(Form::kReported, std::move(text)); }
  // A failure already written as a log entry: exit status 1, nothing more.
  static CommandStatus Logged() { return CommandStatus(Form::kLogged, ""); }

  bool ok() const { return form_ == Form::kSuccess; }
  Form form() const { return form_; }
  const std::string& text() const { return text_; }
  int ExitStatus() const { return ok() ? 0 : 1; }

 private:
  CommandStatus(Form form, std::string text) : form_(form), text_(std::move(text)) {}

  Form form_;
  std::string text_;
};

}  // namespace tovik::cmd
