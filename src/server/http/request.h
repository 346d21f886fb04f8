#pragma once

// One HTTP request as handlers see it, without any Beast type.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "server/http/headers.h"
#include "server/http/url_text.h"

namespace tovik::server::http {

// The socket of a connection handed over to a WebSocket: the descriptor
// (now owned by the taker) and the bytes already read past the request.
struct TakenConnection {
  int fd = -1;
  std::string unread;
};

// Implemented by the connection that read the request; lets one handler take
// the connection over (WebSocket upgrade). After a take-over the HTTP layer
// sends no reply and no longer waits for the connection at shutdown.
class ConnectionControl {
 public:
  virtual ~ConnectionControl() = default;
  virtual core::Result<TakenConnection> TakeOver() = 0;
};

class Request {
 public:
  // Builds a request from its parts; the target is "/path?query" (or an
  // absolute URL, or "*"). A path with a malformed %-escape or bytes outside
  // printable ASCII is refused.
  static core::Result<Request> Make(std::string method, std::string target, Headers headers = {},
                                    std::string body = {});

  const std::string& method() const { return method_; }
  const std::string& target() const { return target_; }
  // The path as sent, escapes kept ("/a%2Fb"); routing splits this one.
  const std::string& escaped_path() const { return escaped_path_; }
  // The path with escapes decoded ("/a/b").
  const std::string& path() const { return path_; }
  const std::string& raw_query() const { return raw_query_; }
  // The query's pairs; malformed pairs are left out.
  const Values& query() const { return query_; }
  const Headers& headers() const { return headers_; }
  std::string Header(std::string_view name) const { return headers_.Get(name); }
  const std::string& body() const { return body_; }

  // The value of a cookie of the "Cookie" header(s); the first one wins.
  std::optional<std::string> Cookie(std::string_view name) const;

  // The form: pairs of a URL-encoded body (POST, PUT, PATCH with the type
  // "application/x-www-form-urlencoded") first, then the query's. A malformed
  // escape in either is an error.
  core::Result<Values> Form() const;

  // A path parameter of the matched route ("{uuid}"), decoded; "" if absent.
  // The rest matched by a trailing "*" is under "*".
  std::string PathParam(std::string_view name) const;
  void SetPathParam(std::string name, std::string value) { params_[std::move(name)] = std::move(value); }

  // "HTTP/1.x" as 10 or 11.
  int version() const { return version_; }
  void set_version(int version) { version_ = version; }
  const std::string& remote_address() const { return remote_address_; }
  void set_remote_address(std::string address) { remote_address_ = std::move(address); }

  ConnectionControl* connection() const { return connection_; }
  void set_connection(ConnectionControl* connection) { connection_ = connection; }

 private:
  std::string method_;
  std::string target_;
  std::string escaped_path_;
  std::string path_;
  std::string raw_query_;
  Values query_;
  Headers headers_;
  std::string body_;
  std::map<std::string, std::string, std::less<>> params_;
  int version_ = 11;
  std::string remote_address_;
  ConnectionControl* connection_ = nullptr;
};

}  // namespace tovik::server::http
