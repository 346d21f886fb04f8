#pragma once

// One HTTP request as handlers see it, without any Beast type.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// The whole stream of a connection (plain or TLS) for the WebSocket layer.
struct TakenStream;

// The refusal text of a body over the layer's limit (status 413).
inline constexpr std::string_view kBodyTooLargeText = R"({"error": "request body too large"})";
// The refusal text of a pre-read body that is not UTF-8 (status 400).
inline constexpr std::string_view kBodyNotUTF8Text = R"({"error": "request body is not valid UTF-8"})";

// A body taken as it arrives, for a streaming route whose client may send
// for a long time: the connection reads it on its I/O thread, so no worker
// waits for the client, and hands it over in bounded pieces, each on a
// worker thread, one at a time and in order.
class BodyReceiver {
 public:
  virtual ~BodyReceiver() = default;
  // The next piece (valid only during the call); false when no more is
  // wanted (the rest is then left unread, as by a handler that stops
  // reading).
  virtual bool Take(std::string_view bytes) = 0;
};

// Implemented by the connection that read the request: the body, read on
// demand after routing and authentication, and the take-over of the
// connection (WebSocket upgrade). After a take-over the HTTP layer sends no
// reply and no longer waits for the connection at shutdown.
class ConnectionControl {
 public:
  virtual ~ConnectionControl() = default;
  // The raw socket; fails on a TLS connection (use TakeOverStream there).
  virtual core::Result<TakenConnection> TakeOver() = 0;
  // The stream with its TLS state; nullptr when it cannot be taken.
  virtual std::shared_ptr<TakenStream> TakeOverStream() { return nullptr; }
  // The whole body within the layer's limit. An error of kind
  // kInvalidArgument with kBodyTooLargeText when it is over the limit.
  virtual core::Result<std::string> ReadWholeBody() { return std::string(); }
  // The next bytes of the body, 0 at its end (see Request::ReadBodySome).
  virtual core::Result<std::size_t> ReadBodySome(char* /*buffer*/, std::size_t /*size*/) { return std::size_t{0}; }
  // Feeds the body to the receiver after the handler returns (see
  // Request::ReceiveBody); false when the connection cannot.
  virtual bool ReceiveBody(std::shared_ptr<BodyReceiver> /*receiver*/) { return false; }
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

  // The body. The HTTP layer reads it (within its 8 MiB limit, honouring
  // Content-Length and chunked encoding) after routing and authentication,
  // just before the route's handler runs; a request refused earlier (401,
  // 404, 405) never reads it. A call before that reads it here; a body over
  // the limit then reads as empty and the layer answers 413 instead of the
  // handler's reply.
  const std::string& body() const;
  // Reads the body now, once; the limit's error when it is too large.
  core::Status ReadBody();

  // Streaming routes (Router::HandleStreaming) get no pre-read body and no
  // size limit: the handler reads the body itself, in pieces, with this.
  // Each call waits at most the server's read timeout for the next bytes
  // and returns how many it put into buffer (at most size), 0 once the body
  // (Content-Length bytes, or every chunk of a chunked body) has been read.
  // A client that goes quiet, a broken connection or a malformed chunk is an
  // error, after which the connection is closed. Do not mix with body().
  core::Result<std::size_t> ReadBodySome(char* buffer, std::size_t size);

  // The body pushed to a receiver instead, so that a slow client holds no
  // worker: true when the connection takes it on. The handler then returns
  // at once without a reply (none is sent for this run); the connection
  // reads the body under the same read timeout and feeds the receiver. Once
  // the body has ended, or the receiver wants no more, the request's whole
  // handler chain runs once more on a worker, with received_body() set, to
  // answer. A body that breaks off (the client leaves, goes quiet past the
  // read timeout, or frames it badly) ends the connection as ReadBodySome's
  // errors do, without that second run; the receiver is then released on a
  // worker. False for a request built in memory: read with ReadBodySome.
  bool ReceiveBody(std::shared_ptr<BodyReceiver> receiver);
  // During the first run, after ReceiveBody: nothing has been answered yet
  // (middlewares that count or record replies skip this run).
  bool awaiting_body() const { return receiver_ != nullptr && !body_received_; }
  // During the second run: the receiver that took the body.
  BodyReceiver* received_body() const { return body_received_ ? receiver_.get() : nullptr; }
  // Starts the second run (the connection's call).
  void MarkBodyReceived() { body_received_ = true; }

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
  const std::map<std::string, std::string, std::less<>>& path_params() const { return params_; }
  // The pattern of the route (or group) the router chose, as registered
  // ("/api/vms/{uuid}"); empty when none matched. A copy: a WebSocket
  // handler may return after the server and its router have gone.
  std::string_view route_pattern() const { return route_pattern_; }
  void SetRoutePattern(std::string_view pattern) { route_pattern_.assign(pattern); }

  // Values the middlewares leave for the handlers (who is asking, with which
  // rights); "" if absent.
  std::string Attribute(std::string_view name) const {
    auto found = attributes_.find(name);
    return found == attributes_.end() ? std::string() : found->second;
  }
  void SetAttribute(std::string name, std::string value) { attributes_[std::move(name)] = std::move(value); }

  // "HTTP/1.x" as 10 or 11.
  int version() const { return version_; }
  void set_version(int version) { version_ = version; }
  const std::string& remote_address() const { return remote_address_; }
  void set_remote_address(std::string_view address) { remote_address_.assign(address); }

  ConnectionControl* connection() const { return connection_; }
  // The body comes from the connection from now on (read on demand).
  void set_connection(ConnectionControl* connection, bool body_pending = false) {
    connection_ = connection;
    body_pending_ = body_pending;
  }

  // Whether the request came over TLS.
  bool secure() const { return secure_; }
  void set_secure(bool secure) { secure_ = secure; }

 private:
  std::string method_;
  std::string target_;
  std::string escaped_path_;
  std::string path_;
  std::string raw_query_;
  Values query_;
  Headers headers_;
  mutable std::string body_;
  mutable bool body_pending_ = false;
  mutable core::Status body_status_;
  std::size_t stream_offset_ = 0;
  std::shared_ptr<BodyReceiver> receiver_;
  bool body_received_ = false;
  bool secure_ = false;
  std::map<std::string, std::string, std::less<>> params_;
  std::map<std::string, std::string, std::less<>> attributes_;
  std::string route_pattern_;
  int version_ = 11;
  std::string remote_address_;
  ConnectionControl* connection_ = nullptr;
};

}  // namespace tovik::server::http
