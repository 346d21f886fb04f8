#pragma once

// The reply a handler builds; the HTTP layer sends it when the handler
// returns. A reply without "Content-Type" and with a body gets the type found
// by content sniffing (sniff.h).

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "server/http/headers.h"

namespace tovik::server::http {

class Reply {
 public:
  int status() const { return status_; }
  void SetStatus(int status) { status_ = status; }

  Headers& headers() { return headers_; }
  const Headers& headers() const { return headers_; }
  void SetHeader(std::string name, std::string value) { headers_.Set(std::move(name), std::move(value)); }
  // One more line of that name (Set-Cookie, Allow).
  void AddHeader(std::string name, std::string value) { headers_.Add(std::move(name), std::move(value)); }

  // Appends to the body.
  void Write(std::string_view data) {
    static_body_.reset();
    body_.append(data);
  }
  const std::string& body() const { return body_; }
  std::string& mutable_body() {
    static_body_.reset();
    return body_;
  }

  // A body the reply only points to: bytes that outlive every reply (the
  // files built into the executable). The HTTP layer sends them as they are,
  // without a copy. Writing to the body afterwards drops them.
  void SetStaticBody(std::string_view data) {
    body_.clear();
    static_body_ = data;
  }
  const std::optional<std::string_view>& static_body() const { return static_body_; }
  // The bytes to send: the static body when there is one, else the written body.
  std::string_view body_view() const { return static_body_ ? *static_body_ : std::string_view(body_); }

  // Status (303 See Other unless told) and "Location"; no body.
  void Redirect(std::string location, int status = 303);

  // The cause of an internal failure this reply reports, for the one log
  // line the route writes about it ("" when the reply reports none).
  void NoteFailure(std::string_view cause) { failure_cause_.assign(cause); }
  const std::string& failure_cause() const { return failure_cause_; }

 private:
  int status_ = 200;
  Headers headers_;
  std::string body_;
  std::optional<std::string_view> static_body_;
  std::string failure_cause_;
};

// The HTTP layer's plain text error: the status, "Content-Type:
// text/plain; charset=utf-8", "X-Content-Type-Options: nosniff" and the text
// followed by one newline as the whole body.
void WriteError(Reply& reply, std::string_view text, int status);

// Writes "404 page not found" as a plain error with status 404.
void WriteNotFound(Reply& reply);

}  // namespace tovik::server::http
