#include "server/reply.h"

#include <cstdio>
#include <mutex>

#include "core/json.h"
#include "server/error_status.h"

namespace tovik::server {

std::string ReplyJSONText(const nlohmann::ordered_json& value) { return core::DumpJSON(value); }

namespace {

enum class Form { kJSON, kPlain, kShaped };

void write(http::Reply& reply, Form form, std::string_view text, int status) {
  switch (form) {
    case Form::kJSON:
      reply.SetHeader("Content-Type", "application/json");
      reply.SetStatus(status);
      reply.mutable_body() = ReplyJSONText(nlohmann::ordered_json{{"error", std::string(text)}}) + "\n";
      return;
    case Form::kPlain: http::WriteError(reply, text, status); return;
    case Form::kShaped: http::WriteError(reply, ErrorShapedText(text), status); return;
  }
}

// The one way an operation's error becomes a reply.
void sendFailure(http::Reply& reply, Form form, const core::Error& error, std::string_view text) {
  const Refusal refusal = RefusalFor(error);
  if (refusal == Refusal::kUnavailable)
    return write(reply, Form::kJSON, kHypervisorUnavailableText, StatusFor(refusal));
  write(reply, form, text, StatusFor(refusal));
}

}  // namespace

// QuoteJSONString supplies the quotes around the message, so none are added here. Unlike the text
// SendError builds through the JSON library, this one has a space after the colon.
std::string ErrorShapedText(std::string_view message) { return "{\"error\": " + core::QuoteJSONString(message) + "}"; }

void SendError(http::Reply& reply, std::string_view message, Refusal refusal) {
  write(reply, Form::kJSON, message, StatusFor(refusal));
}
void SendPlainError(http::Reply& reply, std::string_view text, Refusal refusal) {
  write(reply, Form::kPlain, text, StatusFor(refusal));
}
void SendShapedError(http::Reply& reply, std::string_view message, Refusal refusal) {
  write(reply, Form::kShaped, message, StatusFor(refusal));
}

void SendError(http::Reply& reply, const core::Error& error) {
  sendFailure(reply, Form::kJSON, error, error.message());
}
void SendError(http::Reply& reply, const core::Error& error, std::string_view message) {
  sendFailure(reply, Form::kJSON, error, message);
}
void SendPlainError(http::Reply& reply, const core::Error& error) {
  sendFailure(reply, Form::kPlain, error, error.message());
}
void SendPlainError(http::Reply& reply, const core::Error& error, std::string_view text) {
  sendFailure(reply, Form::kPlain, error, text);
}
void SendShapedError(http::Reply& reply, const core::Error& error) {
  sendFailure(reply, Form::kShaped, error, error.message());
}
void SendShapedError(http::Reply& reply, const core::Error& error, std::string_view message) {
  sendFailure(reply, Form::kShaped, error, message);
}

void SendInternalError(http::Reply& reply, const core::Error& error) {
  if (RefusalFor(error) != Refusal::kInternal) return SendError(reply, error);
  static std::mutex print_mutex;
  std::string line = "Internal error: " + error.message() + "\n";
  {
    std::lock_guard lock(print_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  sendFailure(reply, Form::kJSON, error, "Internal server error");
}

}  // namespace tovik::server
