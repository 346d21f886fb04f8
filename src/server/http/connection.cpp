// The HTTP/1.1 exchange of one connection, on Beast's synchronous interface
// over a transport whose reads and writes end at deadlines.

#include "server/http/connection.h"

#include <sys/socket.h>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <ctime>
#include <exception>
#include <string>

#include "logger/logger.h"
#include "server/http/sniff.h"
#include "server/http/thread.h"
#include "server/http/transport.h"

namespace tovik::server::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr int kLingerMillis = 500;  // reading what a refused client still sends
constexpr std::size_t kLingerBytes = std::size_t{4} * 1024 * 1024;
constexpr auto kBusyWait = std::chrono::seconds(1);  // a connection quiet this long gives memory back
// An unread body up to this is skipped to keep the connection.
constexpr std::size_t kDiscardLimit = std::size_t{64} * 1024;
constexpr std::size_t kBodyChunk = std::size_t{64} * 1024;

using Parser = bhttp::request_parser<bhttp::buffer_body>;
using BeastReply = bhttp::response<bhttp::string_body>;
using StaticBeastReply = bhttp::response<bhttp::span_body<const char>>;

std::string httpDate() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[64];
  std::size_t length = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return std::string(text, length);
}

// Header values never carry a line break into the reply.
std::string singleLine(std::string value) {
  for (char& c : value) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return value;
}

bool bodyAllowed(int status) { return status >= 200 && status != 204 && status != 304; }

// The status, headers, sniffed type and date of a reply on a Beast message.
template <typename Message>
void fillHeader(Message& out, const Reply& reply, std::string_view body) {
  for (const auto& [name, value] : reply.headers()) out.insert(name, singleLine(value));
  if (!reply.headers().Has("Content-Type") && !body.empty()) {
    out.set(bhttp::field::content_type, DetectContentType(body));
  }
  if (!reply.headers().Has("Date")) out.set(bhttp::field::date, httpDate());
}

int statusOf(const Reply& reply) { return reply.status() >= 100 && reply.status() <= 999 ? reply.status() : 500; }

BeastReply toBeast(Reply& reply, int version, bool keep_alive) {
  int status = statusOf(reply);
  BeastReply out(static_cast<bhttp::status>(status), version);
  if (!bodyAllowed(status)) reply.mutable_body().clear();
  fillHeader(out, reply, reply.body());
  out.body() = std::move(reply.mutable_body());
  out.keep_alive(keep_alive);
  out.prepare_payload();
  return out;
}

// A reply whose body is static bytes: the message points at them.
StaticBeastReply toStaticBeast(const Reply& reply, int version, bool keep_alive) {
  int status = statusOf(reply);
  std::string_view body = bodyAllowed(status) ? *reply.static_body() : std::string_view();
  StaticBeastReply out(static_cast<bhttp::status>(status), version);
  fillHeader(out, reply, body);
  out.body() = bhttp::span_body<const char>::value_type(body.data(), body.size());
  out.keep_alive(keep_alive);
  out.prepare_payload();
  return out;
}

bool isParseError(const beast::error_code& error) {
  return error.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
         error != bhttp::error::end_of_stream && error != bhttp::error::partial_message &&
         error != bhttp::error::need_buffer;
}

Headers copyHeaders(const bhttp::request_header<>& message) {
  Headers headers;
  for (const auto& field : message) headers.Add(std::string(field.name_string()), std::string(field.value()));
  return headers;
}

class Connection final : public ConnectionControl {
 public:
  Connection(std::shared_ptr<ServerState> state, std::unique_ptr<Transport> transport, std::uint64_t id,
             std::string remote)
      : state_(std::move(state)),
        transport_(std::move(transport)),
        stream_(*transport_),
        id_(id),
        remote_(std::move(remote)) {}

  // Never throws: a failure closes this connection only.
  void Run();
  core::Result<TakenConnection> TakeOver() override;
  std::shared_ptr<TakenStream> TakeOverStream() override;
  core::Result<std::string> ReadWholeBody() override;
  core::Result<std::size_t> ReadBodySome(char* buffer, std::size_t size) override;

 private:
  enum class Outcome { kKeepAlive, kClose, kRefused, kTakenOver };
  enum class BodyFailure { kNone, kTooLarge, kMalformed, kBroken };

  void serve();
  bool waitForRequest();
  // Not inlined: its frame (parser, request, reply) lies below Run's and is
  // given back while the connection is idle.
  [[gnu::noinline]] Outcome serveOne();
  Outcome answer(Parser& parser);
  void runHandler(Request& request, Reply& reply, bool& failed);
  bool sendContinue();
  std::size_t readBodyChunk(char* buffer, std::size_t size, beast::error_code& error);
  core::Error bodyError(const beast::error_code& error);
  bool discardRest(Parser& parser);
  bool send(Reply& reply, int version, bool keep_alive, bool head_only);
  template <typename Message>
  bool write(Message& out, bool head_only);
  Outcome refuse(int status, std::string_view text, bool with_newline = false);
  void lingerClose();
  void release();
  Clock::time_point readDeadline() const { return Clock::now() + state_->options.read_timeout; }

  std::shared_ptr<ServerState> state_;
  std::unique_ptr<Transport> transport_;
  TransportStream stream_;
  std::uint64_t id_;
  std::string remote_;
  beast::flat_buffer buffer_;
  Parser* parser_ = nullptr;  // the request being answered
  bool expects_continue_ = false;
  BodyFailure body_failure_ = BodyFailure::kNone;
  bool taken_over_ = false;
  bool released_ = false;
};

void Connection::Run() {
  try {
    serve();
  } catch (const std::exception& failure) {
    logger::Error("HTTP connection failed", {{"error", failure.what()}, {"remote_address", remote_}});
  } catch (...) {
    logger::Error("HTTP connection failed", {{"error", "unknown exception"}, {"remote_address", remote_}});
  }
  if (taken_over_) return;
  release();
  try {
    CloseSocket(transport_->socket());
  } catch (...) {
    // Closing cannot fail in a way that matters now.
  }
}

void Connection::release() {
  if (!released_) state_->tracker.Release(id_);
  released_ = true;
}

void Connection::serve() {
  if (transport_->secure()) {
    transport_->socket().SetDeadline(readDeadline());
    if (transport_->Handshake()) return;
  }
  Outcome outcome = Outcome::kClose;
  while (waitForRequest()) {
    outcome = serveOne();
    if (outcome == Outcome::kTakenOver) return;
    bool open = state_->tracker.EndRequest(id_);
    if (outcome != Outcome::kKeepAlive || !open) break;
  }
  release();
  if (outcome == Outcome::kRefused) lingerClose();
}

// Idle until the next request's first bytes, the end of the connection or
// the idle limit. A connection quiet for a second first gives back its
// buffer and stack pages.
bool Connection::waitForRequest() {
  if (buffer_.size() > 0 || transport_->HasBuffered()) return true;
  if (state_->tracker.ShuttingDown()) return false;
  Clock::time_point idle_end = Clock::now() + state_->options.idle_timeout;
  DeadlineSocket& socket = transport_->socket();
  if (transport_->secure()) {
    // The TLS stream may already hold the next request's bytes (read along
    // with the handshake), which polling the socket would not show: read.
    socket.SetDeadline(idle_end);
    beast::error_code error;
    auto space = buffer_.prepare(16 * 1024);
    std::size_t got = transport_->ReadSome(space.data(), space.size(), error);
    if (error) return false;
    buffer_.commit(got);
    return got > 0;
  }
  if (socket.WaitReadable(std::min(Clock::now() + kBusyWait, idle_end))) return true;
  if (Clock::now() >= idle_end) return false;
  buffer_.shrink_to_fit();
  ReleaseUnusedStack();
  return socket.WaitReadable(idle_end);
}

Connection::Outcome Connection::serveOne() {
  Parser parser;
  parser.header_limit(static_cast<std::uint32_t>(state_->options.header_limit));
  parser.body_limit(boost::none);
  state_->tracker.HeaderStarted(id_);
  transport_->socket().SetDeadline(readDeadline());
  beast::error_code error;
  bhttp::read_header(stream_, buffer_, parser, error);
  if (error == bhttp::error::header_limit) return refuse(431, "431 Request Header Fields Too Large");
  if (isParseError(error)) return refuse(400, "400 Bad Request");
  if (error) return Outcome::kClose;  // the client left, or was too slow
  state_->tracker.HeaderDone(id_);
  if (!state_->tracker.BeginRequest(id_)) return Outcome::kClose;
  const auto& header = parser.get();
  if (header.version() == 11 && header.find(bhttp::field::host) == header.end()) {
    return refuse(400, "400 Bad Request: missing required Host header");
  }
  auto expect = header[bhttp::field::expect];
  if (!expect.empty() && !beast::iequals(expect, "100-continue")) return refuse(417, "417 Expectation Failed");
  expects_continue_ = !expect.empty();
  return answer(parser);
}

Connection::Outcome Connection::answer(Parser& parser) {
  const auto& header = parser.get();
  bool keep_alive = header.keep_alive();
  int version = static_cast<int>(header.version());
  auto request = Request::Make(std::string(header.method_string()), std::string(header.target()), copyHeaders(header));
  if (!request) return refuse(400, "400 Bad Request: " + request.error().message());
  request->set_version(version);
  request->set_remote_address(remote_);
  request->set_secure(transport_->secure());
  parser_ = &parser;
  body_failure_ = BodyFailure::kNone;
  request->set_connection(this, !parser.is_done());
  Reply reply;
  bool failed = false;
  runHandler(*request, reply, failed);
  parser_ = nullptr;
  if (taken_over_) return Outcome::kTakenOver;
  switch (body_failure_) {
    case BodyFailure::kTooLarge: return refuse(413, kBodyTooLargeText, true);
    case BodyFailure::kMalformed: return refuse(400, "400 Bad Request");
    case BodyFailure::kBroken: return Outcome::kClose;
    case BodyFailure::kNone: break;
  }
  bool head_only = request->method() == "HEAD";
  keep_alive = keep_alive && !failed && !state_->tracker.ShuttingDown();
  // A body the handler did not read: a small one is skipped, else the
  // connection ends after the reply (and the client's sending is cut).
  bool unread = !parser.is_done();
  if (unread && keep_alive) keep_alive = discardRest(parser);
  if (!send(reply, version, keep_alive, head_only)) return Outcome::kClose;
  if (unread && !parser.is_done()) return Outcome::kRefused;
  return keep_alive ? Outcome::kKeepAlive : Outcome::kClose;
}

// A handler that throws gets a plain 500 and its connection is closed.
void Connection::runHandler(Request& request, Reply& reply, bool& failed) {
  try {
    state_->handler(request, reply);
  } catch (const std::exception& failure) {
    failed = true;
    logger::Error("HTTP handler failed", {{"error", failure.what()}, {"path", request.path()}});
  } catch (...) {
    failed = true;
    logger::Error("HTTP handler failed", {{"error", "unknown exception"}, {"path", request.path()}});
  }
  if (failed && !taken_over_) {
    reply = Reply();
    WriteError(reply, "Internal Server Error", 500);
  }
}

bool Connection::sendContinue() {
  if (!expects_continue_) return true;
  expects_continue_ = false;
  transport_->socket().SetDeadline(Clock::now() + state_->options.write_timeout);
  beast::error_code error;
  asio::write(stream_, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), error);
  return !error;
}

// Some body bytes into buffer (possibly none when only chunk framing came).
std::size_t Connection::readBodyChunk(char* buffer, std::size_t size, beast::error_code& error) {
  auto& body = parser_->get().body();
  body.data = buffer;
  body.size = size;
  body.more = true;
  bhttp::read_some(stream_, buffer_, *parser_, error);
  if (error == bhttp::error::need_buffer) error = {};
  std::size_t got = size - body.size;
  body.data = nullptr;
  body.size = 0;
  return got;
}

core::Error Connection::bodyError(const beast::error_code& error) {
  body_failure_ = isParseError(error) ? BodyFailure::kMalformed : BodyFailure::kBroken;
  return core::Error("read request body: " + error.message(), core::ErrorKind::kInvalidArgument);
}

core::Result<std::string> Connection::ReadWholeBody() {
  if (!parser_) return core::Error("read request body: no request in progress");
  if (body_failure_ != BodyFailure::kNone) return core::Error("read request body: already failed");
  if (parser_->is_done()) return std::string();
  const std::size_t limit = state_->options.body_limit;
  auto length = parser_->content_length();
  if (length && *length > limit) {
    body_failure_ = BodyFailure::kTooLarge;
    return core::Error(std::string(kBodyTooLargeText), core::ErrorKind::kInvalidArgument);
  }
  if (!sendContinue()) return bodyError(asio::error::broken_pipe);
  transport_->socket().SetDeadline(readDeadline());
  std::string body;
  if (length) body.reserve(static_cast<std::size_t>(*length));
  std::string chunk(kBodyChunk, '\0');
  while (!parser_->is_done()) {
    beast::error_code error;
    std::size_t got = readBodyChunk(chunk.data(), chunk.size(), error);
    if (error) return bodyError(error);
    if (body.size() + got > limit) {
      body_failure_ = BodyFailure::kTooLarge;
      return core::Error(std::string(kBodyTooLargeText), core::ErrorKind::kInvalidArgument);
    }
    body.append(chunk.data(), got);
  }
  return body;
}

core::Result<std::size_t> Connection::ReadBodySome(char* buffer, std::size_t size) {
  if (!parser_) return core::Error("read request body: no request in progress");
  if (body_failure_ != BodyFailure::kNone) return core::Error("read request body: already failed");
  if (size == 0 || parser_->is_done()) return std::size_t{0};
  if (!sendContinue()) return bodyError(asio::error::broken_pipe);
  transport_->socket().SetDeadline(readDeadline());
  while (!parser_->is_done()) {
    beast::error_code error;
    std::size_t got = readBodyChunk(buffer, size, error);
    if (error) return bodyError(error);
    if (got > 0) return got;
  }
  return std::size_t{0};
}

// Skips what is left of a small body; false when it is large, unknown
// (a client waiting for "100 Continue") or does not come in time.
bool Connection::discardRest(Parser& parser) {
  if (expects_continue_) return false;
  auto left = parser.content_length_remaining();
  if (!left || *left > kDiscardLimit) return false;
  parser_ = &parser;
  transport_->socket().SetDeadline(readDeadline());
  std::string sink(kBodyChunk, '\0');
  std::size_t skipped = 0;
  bool done = true;
  while (!parser.is_done()) {
    beast::error_code error;
    skipped += readBodyChunk(sink.data(), sink.size(), error);
    if (error || skipped > kDiscardLimit) {
      done = false;
      break;
    }
  }
  parser_ = nullptr;
  return done;
}

bool Connection::send(Reply& reply, int version, bool keep_alive, bool head_only) {
  if (reply.static_body()) {
    StaticBeastReply out = toStaticBeast(reply, version, keep_alive);
    return write(out, head_only);
  }
  BeastReply out = toBeast(reply, version, keep_alive);
  return write(out, head_only);
}

template <typename Message>
bool Connection::write(Message& out, bool head_only) {
  transport_->socket().SetDeadline(Clock::now() + state_->options.write_timeout);
  beast::error_code error;
  if (head_only) {
    bhttp::response_serializer<typename Message::body_type> serializer(out);
    bhttp::write_header(stream_, serializer, error);
  } else {
    bhttp::write(stream_, out, error);
  }
  return !error;
}

// The layer's own refusals (malformed or oversized requests): a plain text
// reply, then the connection ends.
Connection::Outcome Connection::refuse(int status, std::string_view text, bool with_newline) {
  Reply reply;
  WriteError(reply, text, status);
  if (!with_newline) reply.mutable_body().pop_back();  // most refusals carry no trailing newline
  send(reply, 11, false, false);
  return Outcome::kRefused;
}

// After a refusal the client may still be sending: read for a moment so
// that closing does not reset the connection before the reply arrives.
void Connection::lingerClose() {
  DeadlineSocket& socket = transport_->socket();
  beast::error_code error;
  socket.socket().shutdown(tcp::socket::shutdown_send, error);
  char sink[4096];
  std::size_t drained = 0;
  while (drained < kLingerBytes) {
    socket.SetDeadline(Clock::now() + std::chrono::milliseconds(kLingerMillis));
    std::size_t got = socket.ReadSome(sink, sizeof sink, error);
    if (error || got == 0) break;
    drained += got;
  }
}

core::Result<TakenConnection> Connection::TakeOver() {
  if (taken_over_) return core::Error("connection already taken over");
  if (transport_->secure()) return core::Error("take over connection: the connection is encrypted");
  TakenConnection taken;
  taken.unread = beast::buffers_to_string(buffer_.data());
  release();
  beast::error_code error;
  taken.fd = transport_->socket().socket().release(error);
  if (error) return core::Error("take over connection: " + error.message());
  taken_over_ = true;
  return taken;
}

std::shared_ptr<TakenStream> Connection::TakeOverStream() {
  if (taken_over_) return nullptr;
  auto taken = std::make_shared<TakenStream>();
  taken->unread = beast::buffers_to_string(buffer_.data());
  taken->runner = state_->runner;
  transport_->socket().ClearDeadline();
  release();
  transport_->MoveInto(*taken);
  taken_over_ = true;
  return taken;
}

}  // namespace

void ServeConnection(const std::shared_ptr<ServerState>& state, tcp::socket socket, std::uint64_t id) {
  try {
    beast::error_code error;
    auto remote = socket.remote_endpoint(error);
    std::string address = error ? std::string() : remote.address().to_string() + ":" + std::to_string(remote.port());
    DeadlineSocket deadline_socket(std::move(socket));
    std::shared_ptr<boost::asio::ssl::context> tls = state->Tls();
    std::unique_ptr<Transport> transport =
        tls ? Transport::Tls(std::move(deadline_socket), *tls) : Transport::Plain(std::move(deadline_socket));
    Connection connection(state, std::move(transport), id, std::move(address));
    connection.Run();
  } catch (const std::exception& failure) {
    state->tracker.Release(id);
    logger::Error("HTTP connection failed", {{"error", failure.what()}});
  } catch (...) {
    state->tracker.Release(id);
    logger::Error("HTTP connection failed", {{"error", "unknown exception"}});
  }
}

}  // namespace tovik::server::http
