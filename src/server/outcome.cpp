#include "server/outcome.h"

#include "server/reply.h"

namespace tovik::server {

Outcome Outcome::Answer(int status, std::optional<std::string> content_type, std::string body) {
  Outcome outcome(Kind::kAnswer);
  outcome.status_ = status;
  outcome.content_type_ = std::move(content_type);
  outcome.body_ = std::move(body);
  return outcome;
}

Outcome Outcome::Refused(Refusal refusal, ErrorForm form, std::string_view text) {
  Outcome outcome(Kind::kRefused);
  outcome.refusal_ = refusal;
  outcome.form_ = form;
  outcome.body_.assign(text);
  return outcome;
}

Outcome Outcome::Failed(const core::Error& error, ErrorForm form, std::string_view text) {
  Outcome outcome(Kind::kFailed);
  outcome.error_ = error;
  outcome.form_ = form;
  outcome.body_.assign(text);
  return outcome;
}

Outcome Outcome::Internal(const core::Error& error) {
  Outcome outcome(Kind::kInternal);
  outcome.error_ = error;
  return outcome;
}

Outcome&& Outcome::WithHeader(std::string name, std::string value) && {
  headers_.emplace_back(std::move(name), std::move(value));
  return std::move(*this);
}

std::string Outcome::cause() const {
  if (kind_ == Kind::kRefused) return refusal_ == Refusal::kInternal ? body_ : "";
  if (!error_ || RefusalFor(*error_) != Refusal::kInternal) return "";
  return error_->message();
}

void Outcome::WriteTo(http::Reply& reply) const {
  for (const auto& [name, value] : headers_) reply.SetHeader(name, value);
  switch (kind_) {
    case Kind::kAnswer:
      if (content_type_) {
        reply.SetHeader("Content-Type", *content_type_);
      } else {
        reply.headers().Remove("Content-Type");
      }
      reply.SetStatus(status_);
      reply.mutable_body() = body_;
      return;
    case Kind::kRefused:
      switch (form_) {
        case ErrorForm::kJSON: return SendError(reply, body_, refusal_);
        case ErrorForm::kPlain: return SendPlainError(reply, body_, refusal_);
        case ErrorForm::kShaped: return SendShapedError(reply, body_, refusal_);
      }
      return;
    case Kind::kFailed:
      switch (form_) {
        case ErrorForm::kJSON: return SendError(reply, *error_, body_);
        case ErrorForm::kPlain: return SendPlainError(reply, *error_, body_);
        case ErrorForm::kShaped: return SendShapedError(reply, *error_, body_);
      }
      return;
    case Kind::kInternal: return SendInternalError(reply, *error_);
    case Kind::kTakenOver: return;
  }
}

Outcome JSONTextReply(std::string_view json, int status) {
  std::string body(json);
  body.push_back('\n');
  return Outcome::Answer(status, "application/json", std::move(body));
}

Outcome JSONReply(const nlohmann::ordered_json& value, int status) {
  return JSONTextReply(ReplyJSONText(value), status);
}

Outcome UntypedJSONTextReply(std::string_view json) {
  std::string body(json);
  body.push_back('\n');
  return Outcome::Answer(200, std::nullopt, std::move(body));
}

Outcome EmptyReply(int status) { return Outcome::Answer(status, std::nullopt, ""); }

Outcome TextReply(std::string body, std::string content_type) {
  return Outcome::Answer(200, std::move(content_type), std::move(body));
}

}  // namespace tovik::server
