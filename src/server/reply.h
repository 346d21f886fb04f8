#pragma once

// The reply forms of the REST API and the decoding of request bodies.
//
//   JSON reply          status, "application/json", the value's JSON and "\n"
//   untyped JSON reply  200, no type (sniffing labels it "text/plain; charset=utf-8")
//   empty reply         the status, no type, no body
//   sendError           status, "application/json", {"error":"<message>"} and "\n"
//   sendInternalError   prints "Internal error: <error>" to stdout, then
//                       sendError("Internal server error", 500); an
//                       unreachable hypervisor answers 503 instead (below)
//   plain error reply   status, "text/plain; charset=utf-8" with
//                       "X-Content-Type-Options: nosniff", the text and "\n"

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/json_codec.h"
#include "core/result.h"
#include "server/http/reply.h"
#include "server/http/request.h"

namespace tovik::server {

// Every JSON body of a reply goes through here (the codec's text rules).
std::string ReplyJSONText(const nlohmann::ordered_json& value);

// A JSON reply of text already encoded (EncodeJSON); the newline is added.
void SendJSONText(http::Reply& reply, std::string_view json, int status = 200);
void SendJSON(http::Reply& reply, const nlohmann::ordered_json& value, int status = 200);
// A record (or list of records) through the record codec.
template <typename T>
void SendRecordJSON(http::Reply& reply, const T& record, int status = 200) {
  SendJSONText(reply, core::EncodeJSON(record), status);
}

void SendUntypedJSONText(http::Reply& reply, std::string_view json);
void SendUntypedJSON(http::Reply& reply, const nlohmann::ordered_json& value);
template <typename T>
void SendUntypedRecordJSON(http::Reply& reply, const T& record) {
  SendUntypedJSONText(reply, core::EncodeJSON(record));
}

void SendEmpty(http::Reply& reply, int status);

void SendError(http::Reply& reply, std::string_view message, int status);
void SendInternalError(http::Reply& reply, const core::Error& error);

void SendPlainError(http::Reply& reply, std::string_view text, int status);
// {"error": "<message>"} with the message escaped as a JSON string, so the
// text is always valid JSON.
std::string ErrorShapedText(std::string_view message);
// A plain error reply of ErrorShapedText(message).
void SendShapedError(http::Reply& reply, std::string_view message, int status);

// Failures of the hypervisor client. When the hypervisor cannot be reached
// (IsHypervisorUnavailable) every form answers 503 {"error": "hypervisor
// unavailable"} as a JSON error reply; otherwise it is the named form with
// the given text, or the error's own message, and the given status.
bool SendIfHypervisorUnavailable(http::Reply& reply, const core::Error& error);
void SendError(http::Reply& reply, const core::Error& error, int status);
void SendPlainError(http::Reply& reply, const core::Error& error, int status);
void SendPlainError(http::Reply& reply, const core::Error& error, std::string_view text, int status);
void SendShapedError(http::Reply& reply, const core::Error& error, int status);
void SendShapedError(http::Reply& reply, const core::Error& error, std::string_view message, int status);

// The request body's first JSON value decoded into a record; an empty body,
// text that is not JSON or a value of the wrong type is an error.
template <typename T>
core::Result<T> DecodeBody(const http::Request& request) {
  return core::DecodeJSON<T>(request.body(), core::JSONInput::kFirstValue);
}

}  // namespace tovik::server
