#include "server/http/request.h"

#include <algorithm>

namespace tovik::server::http {

namespace {

struct Target {
  std::string_view path;
  std::string_view query;
};

// "/p?q", "http://host/p?q" or "*"; the fragment never reaches a server.
Target splitTarget(std::string_view target) {
  std::size_t scheme = target.find("://");
  if (!target.starts_with('/') && scheme != std::string_view::npos) {
    std::size_t slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  std::size_t question = target.find('?');
  if (question == std::string_view::npos) return {target, {}};
  return {target.substr(0, question), target.substr(question + 1)};
}

// Works whether char is signed or not: a byte from 0x80 up is either negative or above 0x7e, and
// fails both ways. A space fails too.
bool printableASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

std::string_view trimSpaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// One "a=b; c=d" header; a value in double quotes loses them.
std::optional<std::string> findCookie(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    std::size_t semicolon = header.find(';');
    std::string_view part = trimSpaces(header.substr(0, semicolon));
    header = semicolon == std::string_view::npos ? std::string_view() : header.substr(semicolon + 1);
    std::size_t eq = part.find('=');
    if (eq == std::string_view::npos || trimSpaces(part.substr(0, eq)) != name) continue;
    // The split is at the first "=", so "k=ab==" gives "ab==".
    std::string_view value = trimSpaces(part.substr(eq + 1));
    // At least two characters, so that a lone quote is not taken for a pair.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return std::nullopt;
}

bool hasFormBody(const Request& request) {
  const std::string& method = request.method();
  if (method != "POST" && method != "PUT" && method != "PATCH") return false;
  std::string type = request.Header("Content-Type");
  std::string_view media = trimSpaces(std::string_view(type).substr(0, type.find(';')));
  return EqualsIgnoreCase(media, "application/x-www-form-urlencoded");
}

}  // namespace

core::Result<Request> Request::Make(std::string method, std::string target, Headers headers, std::string body) {
  Target parts = splitTarget(target);
  if (!printableASCII(parts.path)) return core::Error("invalid character in request path");
  auto decoded = PercentDecode(parts.path);
  if (!decoded) return core::Error("invalid URL escape in request path");
  Request request;
  // The parts are views into target, so they are copied before target is moved below.
  request.escaped_path_ = std::string(parts.path);
  request.path_ = std::move(*decoded);
  request.raw_query_ = std::string(parts.query);
  (void)ParseQuery(parts.query, request.query_);
  request.method_ = std::move(method);
  request.target_ = std::move(target);
  request.headers_ = std::move(headers);
  request.body_ = std::move(body);
  return request;
}

const std::string& Request::body() const {
  if (body_pending_) (void)const_cast<Request*>(this)->ReadBody();
  return body_;
}

core::Status Request::ReadBody() {
  if (!body_pending_) return body_status_;
  // Cleared before the read, so a failed body is not read twice: later calls return the stored
  // error.
  body_pending_ = false;
  core::Result<std::string> read = connection_->ReadWholeBody();
  if (read) {
    body_ = std::move(*read);
  } else {
    body_status_ = read.error();
  }
  return body_status_;
}

core::Result<std::size_t> Request::ReadBodySome(char* buffer, std::size_t size) {
  if (!connection_) {
    // A request built in memory: its body, from the start.
    std::size_t count = std::min(size, body_.size() - std::min(body_.size(), stream_offset_));
    // With a body of 10 bytes and size 4 the counts are 4, 4, 2 and then 0.
    std::copy_n(body_.data() + stream_offset_, count, buffer);
    stream_offset_ += count;
    return count;
  }
  // From here on body() and ReadBody no longer try to read the whole body from the connection.
  body_pending_ = false;
  return connection_->ReadBodySome(buffer, size);
}

bool Request::ReceiveBody(std::shared_ptr<BodyReceiver> receiver) {
  if (!connection_ || receiver_ || !receiver) return false;
  body_pending_ = false;
  if (!connection_->ReceiveBody(receiver)) return false;
  receiver_ = std::move(receiver);
  return true;
}

std::optional<std::string> Request::Cookie(std::string_view name) const {
  for (const std::string& header : headers_.Values("Cookie")) {
    if (auto value = findCookie(header, name)) return value;
  }
  return std::nullopt;
}

core::Result<Values> Request::Form() const {
  Values form;
  if (hasFormBody(*this)) {
    core::Status status = ParseQuery(body(), form);
    if (!status) return status.error();
  }
  // Make dropped the status of this parse, so the query is parsed again to report a malformed
  // escape.
  Values from_query;
  core::Status status = ParseQuery(raw_query_, from_query);
  if (!status) return status.error();
  form.Append(from_query);
  return form;
}

std::string Request::PathParam(std::string_view name) const {
  auto found = params_.find(name);
  return found == params_.end() ? std::string() : found->second;
}

}  // namespace tovik::server::http
