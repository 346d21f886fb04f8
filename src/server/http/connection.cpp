// The HTTP/1.1 exchange of one connection, on Beast's blocking interface.

#include "server/http/connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <ctime>
#include <exception>
#include <string>

#include "server/http/sniff.h"
#include "server/http/thread.h"

namespace tovik::server::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::uint64_t kHeaderLimit = 1024 * 1024;  // request line and header fields
constexpr int kLingerMillis = 500;                   // reading what a refused client still sends
constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;
constexpr int kBusyWaitMillis = 1000;  // a connection quiet this long is idle and gives memory back

using Parser = bhttp::request_parser<bhttp::string_body>;
using BeastReply = bhttp::response<bhttp::string_body>;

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

BeastReply toBeast(Reply& reply, int version, bool keep_alive) {
  int status = reply.status() >= 100 && reply.status() <= 999 ? reply.status() : 500;
  BeastReply out(static_cast<bhttp::status>(status), version);
  for (const auto& [name, value] : reply.headers()) out.insert(name, singleLine(value));
  if (!bodyAllowed(status)) reply.mutable_body().clear();
  if (!reply.headers().Has("Content-Type") && !reply.body().empty()) {
    out.set(bhttp::field::content_type, DetectContentType(reply.body()));
  }
  if (!reply.headers().Has("Date")) out.set(bhttp::field::date, httpDate());
  out.body() = std::move(reply.mutable_body());
  out.keep_alive(keep_alive);
  out.prepare_payload();
  return out;
}

bool isParseError(const beast::error_code& error) {
  return error.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
         error != bhttp::error::end_of_stream && error != bhttp::error::partial_message;
}

class Connection final : public ConnectionControl {
 public:
  Connection(std::shared_ptr<ServerState> state, tcp::socket socket, std::uint64_t id)
      : state_(std::move(state)), socket_(std::move(socket)), id_(id) {}

  void Run();
  core::Result<TakenConnection> TakeOver() override;

 private:
  enum class Outcome { kKeepAlive, kClose, kRefused, kTakenOver };

  bool waitForRequest();
  // Not inlined: its frame (parser, request, reply) lies below Run's and is
  // given back while the connection is idle.
  [[gnu::noinline]] Outcome serveOne();
  Outcome readBody(Parser& parser);
  Outcome answer(Parser& parser);
  void runHandler(Request& request, Reply& reply, bool& failed);
  bool send(Reply& reply, int version, bool keep_alive, bool head_only);
  Outcome refuse(int status, std::string_view text);
  void lingerClose();

  std::shared_ptr<ServerState> state_;
  tcp::socket socket_;
  std::uint64_t id_;
  beast::flat_buffer buffer_;
  bool taken_over_ = false;
};

void Connection::Run() {
  Outcome outcome = Outcome::kClose;
  while (waitForRequest() && state_->tracker.BeginRequest(id_)) {
    outcome = serveOne();
    if (outcome == Outcome::kTakenOver) return;
    bool open = state_->tracker.EndRequest(id_);
    if (outcome != Outcome::kKeepAlive || !open) break;
  }
  state_->tracker.Release(id_);
  if (outcome == Outcome::kRefused) lingerClose();
  beast::error_code error;
  socket_.shutdown(tcp::socket::shutdown_both, error);
  socket_.close(error);
}

// Idle until the next request's first bytes (or the end of the connection).
// A connection quiet for a second first gives back its buffer and stack pages.
bool Connection::waitForRequest() {
  if (buffer_.size() > 0) return true;
  pollfd wanted{socket_.native_handle(), POLLIN, 0};
  if (::poll(&wanted, 1, kBusyWaitMillis) > 0) return true;
  buffer_.shrink_to_fit();
  ReleaseUnusedStack();
  beast::error_code error;
  socket_.wait(tcp::socket::wait_read, error);
  return !error;
}

Connection::Outcome Connection::serveOne() {
  Parser parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(boost::none);
  beast::error_code error;
  bhttp::read_header(socket_, buffer_, parser, error);
  if (error == bhttp::error::header_limit) return refuse(431, "431 Request Header Fields Too Large");
  if (isParseError(error)) return refuse(400, "400 Bad Request");
  if (error) return Outcome::kClose;
  const auto& header = parser.get();
  if (header.version() == 11 && header.find(bhttp::field::host) == header.end()) {
    return refuse(400, "400 Bad Request: missing required Host header");
  }
  Outcome body = readBody(parser);
  if (body != Outcome::kKeepAlive) return body;
  return answer(parser);
}

Connection::Outcome Connection::readBody(Parser& parser) {
  auto expect = parser.get()[bhttp::field::expect];
  if (!expect.empty()) {
    if (!beast::iequals(expect, "100-continue")) return refuse(417, "417 Expectation Failed");
    beast::error_code error;
    asio::write(socket_, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), error);
    if (error) return Outcome::kClose;
  }
  if (parser.is_done()) return Outcome::kKeepAlive;
  beast::error_code error;
  bhttp::read(socket_, buffer_, parser, error);
  if (isParseError(error)) return refuse(400, "400 Bad Request");
  return error ? Outcome::kClose : Outcome::kKeepAlive;
}

Headers copyHeaders(const bhttp::request<bhttp::string_body>& message) {
  Headers headers;
  for (const auto& field : message) headers.Add(std::string(field.name_string()), std::string(field.value()));
  return headers;
}

Connection::Outcome Connection::answer(Parser& parser) {
  auto message = parser.release();
  bool keep_alive = message.keep_alive();
  int version = static_cast<int>(message.version());
  auto request = Request::Make(std::string(message.method_string()), std::string(message.target()),
                               copyHeaders(message), std::move(message.body()));
  if (!request) return refuse(400, "400 Bad Request: " + request.error().message());
  request->set_version(version);
  beast::error_code error;
  auto remote = socket_.remote_endpoint(error);
  if (!error) request->set_remote_address(remote.address().to_string() + ":" + std::to_string(remote.port()));
  request->set_connection(this);
  Reply reply;
  bool failed = false;
  runHandler(*request, reply, failed);
  if (taken_over_) return Outcome::kTakenOver;
  keep_alive = keep_alive && !failed && !state_->tracker.ShuttingDown();
  if (!send(reply, version, keep_alive, request->method() == "HEAD")) return Outcome::kClose;
  return keep_alive ? Outcome::kKeepAlive : Outcome::kClose;
}

// A handler that throws gets a plain 500 and its connection is closed.
void Connection::runHandler(Request& request, Reply& reply, bool& failed) {
  try {
    state_->handler(request, reply);
  } catch (const std::exception&) {
    failed = true;
  } catch (...) {
    failed = true;
  }
  if (failed && !taken_over_) {
    reply = Reply();
    WriteError(reply, "Internal Server Error", 500);
  }
}

bool Connection::send(Reply& reply, int version, bool keep_alive, bool head_only) {
  BeastReply out = toBeast(reply, version, keep_alive);
  beast::error_code error;
  if (head_only) {
    bhttp::response_serializer<bhttp::string_body> serializer(out);
    bhttp::write_header(socket_, serializer, error);
  } else {
    bhttp::write(socket_, out, error);
  }
  return !error;
}

// The layer's own refusals (malformed requests): a plain text reply, then
// the connection ends.
Connection::Outcome Connection::refuse(int status, std::string_view text) {
  Reply reply;
  WriteError(reply, text, status);
  reply.mutable_body().pop_back();  // the layer's refusals carry no trailing newline
  send(reply, 11, false, false);
  return Outcome::kRefused;
}

// After a refusal the client may still be sending: read for a moment so
// that closing does not reset the connection before the reply arrives.
void Connection::lingerClose() {
  beast::error_code error;
  socket_.shutdown(tcp::socket::shutdown_send, error);
  int fd = socket_.native_handle();
  char sink[4096];
  std::size_t drained = 0;
  pollfd wanted{fd, POLLIN, 0};
  while (drained<kLingerBytes&& ::poll(&wanted, 1, kLingerMillis)> 0) {
    ssize_t got = ::recv(fd, sink, sizeof sink, 0);
    if (got <= 0) break;
    drained += static_cast<std::size_t>(got);
  }
}

core::Result<TakenConnection> Connection::TakeOver() {
  if (taken_over_) return core::Error("connection already taken over");
  TakenConnection taken;
  taken.unread = beast::buffers_to_string(buffer_.data());
  state_->tracker.Release(id_);
  beast::error_code error;
  taken.fd = socket_.release(error);
  if (error) return core::Error("take over connection: " + error.message());
  taken_over_ = true;
  return taken;
}

}  // namespace

void ServeConnection(const std::shared_ptr<ServerState>& state, tcp::socket socket, std::uint64_t id) {
  Connection connection(state, std::move(socket), id);
  connection.Run();
}

}  // namespace tovik::server::http
