#pragma once

// What a handler answers: a reply to send, a refusal or failure, or nothing
// when the handler took the connection over (a WebSocket, the event stream).
// The route wrapper writes the outcome to the HTTP reply: the status of a
// failure comes from the table of error_status.h, and an internal failure's
// cause gets the route's one ERROR line.
//
//   JSONReply, RecordReply          status, "application/json", the JSON and "\n"
//   UntypedJSONTextReply, UntypedRecordReply
//                                   200, no type (sniffing labels it "text/plain; charset=utf-8")
//   EmptyReply                      the status, no type, no body
//   TextReply                       200, the type given, the bytes as they are
//   JSONError                       "application/json", {"error":"<message>"} and "\n"
//   PlainError                      "text/plain; charset=utf-8", the text and "\n"
//   ShapedError                     a plain error of {"error": "<message>"}
//   InternalError                   prints "Internal error: <error>" to stdout, then
//                                   the error reply "Internal server error"
//   TakenOver                       nothing: the handler answered on the connection itself

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_codec.h"
#include "core/result.h"
#include "server/error_status.h"
#include "server/http/reply.h"

namespace tovik::server {

class Outcome {
 public:
  // The body form of an error reply.
  enum class ErrorForm { kJSON, kPlain, kShaped };

  // A reply of `status` with `body`; `content_type` nullopt: the reply carries no type.
  static Outcome Answer(int status, std::optional<std::string> content_type, std::string body);
  // A refusal with its own text.
  static Outcome Refused(Refusal refusal, ErrorForm form, std::string_view text);
  // A failed operation, answered by the error's kind with `text`.
  static Outcome Failed(const core::Error& error, ErrorForm form, std::string_view text);
  // The internal-error reply ("Internal server error", the cause printed).
  static Outcome Internal(const core::Error& error);
  static Outcome TakenOver() { return Outcome(Kind::kTakenOver); }

  // One more header on the reply ("Cache-Control: no-store").
  Outcome&& WithHeader(std::string name, std::string value) &&;

  // Whether the outcome reports a refusal or failure.
  bool failed() const { return kind_ == Kind::kRefused || kind_ == Kind::kFailed || kind_ == Kind::kInternal; }
  // The cause of an internal failure, for the route's ERROR line (the
  // error's message, or the text of an internal refusal); "" for anything
  // else (a reply, the caller's mistake, a lost hypervisor).
  std::string cause() const;

  // Writes the outcome to the HTTP reply (nothing for TakenOver).
  void WriteTo(http::Reply& reply) const;

 private:
  enum class Kind { kAnswer, kRefused, kFailed, kInternal, kTakenOver };
  explicit Outcome(Kind kind) : kind_(kind) {}

  Kind kind_;
  int status_ = 0;
  std::optional<std::string> content_type_;
  std::string body_;  // the reply's body, or the error's text
  std::vector<std::pair<std::string, std::string>> headers_;
  ErrorForm form_ = ErrorForm::kJSON;
  Refusal refusal_ = Refusal::kInternal;
  std::optional<core::Error> error_;
};

// Replies.
Outcome JSONTextReply(std::string_view json, int status = 200);
Outcome JSONReply(const nlohmann::ordered_json& value, int status = 200);
template <typename T>
Outcome RecordReply(const T& record, int status = 200) {
  return JSONTextReply(core::EncodeJSON(record), status);
}
Outcome UntypedJSONTextReply(std::string_view json);
template <typename T>
Outcome UntypedRecordReply(const T& record) {
  return UntypedJSONTextReply(core::EncodeJSON(record));
}
Outcome EmptyReply(int status);
Outcome TextReply(std::string body, std::string content_type);

// A refusal with a fixed text.
inline Outcome JSONError(std::string_view message, Refusal refusal) {
  return Outcome::Refused(refusal, Outcome::ErrorForm::kJSON, message);
}
inline Outcome PlainError(std::string_view text, Refusal refusal) {
  return Outcome::Refused(refusal, Outcome::ErrorForm::kPlain, text);
}
inline Outcome ShapedError(std::string_view message, Refusal refusal) {
  return Outcome::Refused(refusal, Outcome::ErrorForm::kShaped, message);
}

// A failed operation: the status by the error's kind; the text given, or the
// error's own message.
inline Outcome JSONError(const core::Error& error) {
  return Outcome::Failed(error, Outcome::ErrorForm::kJSON, error.message());
}
inline Outcome JSONError(const core::Error& error, std::string_view message) {
  return Outcome::Failed(error, Outcome::ErrorForm::kJSON, message);
}
inline Outcome PlainError(const core::Error& error) {
  return Outcome::Failed(error, Outcome::ErrorForm::kPlain, error.message());
}
inline Outcome PlainError(const core::Error& error, std::string_view text) {
  return Outcome::Failed(error, Outcome::ErrorForm::kPlain, text);
}
inline Outcome ShapedError(const core::Error& error) {
  return Outcome::Failed(error, Outcome::ErrorForm::kShaped, error.message());
}
inline Outcome ShapedError(const core::Error& error, std::string_view message) {
  return Outcome::Failed(error, Outcome::ErrorForm::kShaped, message);
}
// The internal error reply (a caller's mistake or a lost hypervisor still
// answers by its kind).
inline Outcome InternalError(const core::Error& error) { return Outcome::Internal(error); }

inline Outcome TakenOver() { return Outcome::TakenOver(); }

}  // namespace tovik::server
