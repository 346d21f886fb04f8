#pragma once

// The error replies of the REST API and the decoding of request bodies.
//
//   error reply         "application/json", {"error":"<message>"} and "\n"
//   internal error      prints "Internal error: <error>" to stdout, then the
//                       error reply "Internal server error"
//   plain error reply   "text/plain; charset=utf-8" with
//                       "X-Content-Type-Options: nosniff", the text and "\n"
//   shaped error reply  a plain error reply of {"error": "<message>"}
//
// The status of an error reply comes from the table of error_status.h: a
// Refusal, or an operation's error by its kind. An error of kind kUnavailable
// from libvirt answers 503 {"error": "hypervisor unavailable"} in every form.
// Handlers return their replies as an Outcome (outcome.h), which writes
// errors through the functions below; the middlewares write them directly.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/json_codec.h"
#include "core/result.h"
#include "server/error_status.h"
#include "server/http/reply.h"
#include "server/http/request.h"

namespace tovik::server {

// Every JSON body of a reply goes through here (the codec's text rules).
std::string ReplyJSONText(const nlohmann::ordered_json& value);

// A refusal with a fixed text.
void SendError(http::Reply& reply, std::string_view message, Refusal refusal);
void SendPlainError(http::Reply& reply, std::string_view text, Refusal refusal);
void SendShapedError(http::Reply& reply, std::string_view message, Refusal refusal);

// A failed operation: the status by the error's kind; the text given, or the
// error's own message.
void SendError(http::Reply& reply, const core::Error& error);
void SendError(http::Reply& reply, const core::Error& error, std::string_view message);
void SendPlainError(http::Reply& reply, const core::Error& error);
void SendPlainError(http::Reply& reply, const core::Error& error, std::string_view text);
void SendShapedError(http::Reply& reply, const core::Error& error);
void SendShapedError(http::Reply& reply, const core::Error& error, std::string_view message);
// The internal error reply (a caller's mistake or a lost hypervisor still
// answers by its kind).
void SendInternalError(http::Reply& reply, const core::Error& error);

// {"error": "<message>"} with the message escaped as a JSON string, so the
// text is always valid JSON.
std::string ErrorShapedText(std::string_view message);

// The request body's first JSON value decoded into a record; an empty body,
// text that is not JSON or a value of the wrong type is an error.
template <typename T>
core::Result<T> DecodeBody(const http::Request& request) {
  return core::DecodeJSON<T>(request.body(), core::JSONInput::kFirstValue);
}

}  // namespace tovik::server
