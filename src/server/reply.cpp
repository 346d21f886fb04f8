/*
 * Fills an http::Reply with one of the API's reply forms. The senders build on one another: JSON
 * replies and JSON errors end in SendJSONText, plain and shaped errors in http::WriteError. The
 * overloads that take a core::Error ask SendIfHypervisorUnavailable first and use their own form
 * only when it declines. The JSON and empty forms replace the body, so a second one on the same
 * reply does not add to the first.
 */
#include "server/reply.h"

#include <cstdio>
#include <mutex>

#include "core/json.h"
#include "server/error_status.h"

namespace tovik::server {

std::string ReplyJSONText(const nlohmann::ordered_json& value) { return core::DumpJSON(value); }

void SendJSONText(http::Reply& reply, std::string_view json, int status) {
  reply.SetHeader("Content-Type", "application/json");
  reply.SetStatus(status);
  reply.mutable_body().assign(json);
  reply.mutable_body().push_back('\n');
}

void SendJSON(http::Reply& reply, const nlohmann::ordered_json& value, int status) {
  SendJSONText(reply, ReplyJSONText(value), status);
}

void SendUntypedJSONText(http::Reply& reply, std::string_view json) {
  // Removes a type that was set earlier on this reply, since any explicit type would keep sniffing
  // from choosing the label.
  reply.headers().Remove("Content-Type");
  reply.SetStatus(200);
  reply.mutable_body().assign(json);
  reply.mutable_body().push_back('\n');
}

void SendUntypedJSON(http::Reply& reply, const nlohmann::ordered_json& value) {
  SendUntypedJSONText(reply, ReplyJSONText(value));
}

void SendEmpty(http::Reply& reply, int status) {
  reply.SetStatus(status);
  reply.mutable_body().clear();
}

void SendError(http::Reply& reply, std::string_view message, int status) {
  nlohmann::ordered_json object = {{"error", std::string(message)}};
  SendJSON(reply, object, status);
}

void SendInternalError(http::Reply& reply, const core::Error& error) {
  // Comes first so that an unreachable hypervisor prints no internal error line and is not
  // answered with 500.
  if (SendIfHypervisorUnavailable(reply, error)) return;
  // Being static, it is shared by all calls; holding it over both write and flush keeps lines from
  // concurrent requests from mixing.
  static std::mutex print_mutex;
  std::string line = "Internal error: " + error.message() + "\n";
  {
    std::lock_guard lock(print_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  // The client gets only this fixed text; the error's own message goes to stdout.
  SendError(reply, "Internal server error", 500);
}

void SendPlainError(http::Reply& reply, std::string_view text, int status) { http::WriteError(reply, text, status); }

// QuoteJSONString supplies the quotes around the message, so none are added here. Unlike the text
// SendError builds through the JSON library, this one has a space after the colon.
std::string ErrorShapedText(std::string_view message) { return "{\"error\": " + core::QuoteJSONString(message) + "}"; }

void SendShapedError(http::Reply& reply, std::string_view message, int status) {
  SendPlainError(reply, ErrorShapedText(message), status);
}

// True means the reply has already been written, so the caller must not send another.
bool SendIfHypervisorUnavailable(http::Reply& reply, const core::Error& error) {
  if (!IsHypervisorUnavailable(error)) return false;
  SendError(reply, kHypervisorUnavailableText, kHypervisorUnavailableStatus);
  return true;
}

void SendError(http::Reply& reply, const core::Error& error, int status) {
  // Passing the message text selects the string_view overload, so this does not call itself.
  if (!SendIfHypervisorUnavailable(reply, error)) SendError(reply, error.message(), status);
}

void SendPlainError(http::Reply& reply, const core::Error& error, int status) {
  SendPlainError(reply, error, error.message(), status);
}

void SendPlainError(http::Reply& reply, const core::Error& error, std::string_view text, int status) {
  // Only the given text is sent; the error itself serves just to recognize an unreachable
  // hypervisor.
  if (!SendIfHypervisorUnavailable(reply, error)) SendPlainError(reply, text, status);
}

void SendShapedError(http::Reply& reply, const core::Error& error, int status) {
  SendShapedError(reply, error, error.message(), status);
}

void SendShapedError(http::Reply& reply, const core::Error& error, std::string_view message, int status) {
  if (!SendIfHypervisorUnavailable(reply, error)) SendShapedError(reply, message, status);
}

}  // namespace tovik::server
