// The HTTP/1.1 exchange of one connection. On its I/O thread it waits for a
// request (a silent connection holds no buffer and no thread) and reads the
// request head, asynchronously under the deadlines; then the request is
// parsed, its body read, its handler run and its reply written on a worker
// thread, on Beast's synchronous interface over a transport whose reads and
// writes end at deadlines; then the connection is back on its I/O thread.
// A body given to a receiver (Request::ReceiveBody) is read on the I/O
// thread instead and handed over piece by piece on workers.

#include "server/http/connection.h"

#include <sys/socket.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logger/logger.h"
#include "server/http/piece_body.h"
#include "server/http/sniff.h"
#include "server/http/thread.h"
#include "server/http/transport.h"
#include "server/http/wire_check.h"

namespace tovik::server::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr int kLingerMillis = 500;  // reading what a refused client still sends
constexpr std::size_t kLingerBytes = std::size_t{4} * 1024 * 1024;
constexpr std::size_t kHeadReadChunk = std::size_t{16} * 1024;
// How long a worker waits for a keep-alive client's next request before the
// connection goes back to its I/O thread (a hop each way saved under load).
constexpr auto kNextRequestWait = std::chrono::milliseconds(2);
// An unread body up to this is skipped to keep the connection.
constexpr std::size_t kDiscardLimit = std::size_t{64} * 1024;
constexpr std::size_t kBodyChunk = std::size_t{64} * 1024;
// A received body is read in pieces of up to this: a piece goes to the
// receiver once full or when the socket has nothing more at the moment, and
// while the receiver works on it the connection reads nothing more (the
// socket's buffer fills, then the client waits).
constexpr std::size_t kReceivedPiece = std::size_t{1} << 20;

using Parser = bhttp::request_parser<PieceBody>;
using BeastReply = bhttp::response<bhttp::string_body>;
using StaticBeastReply = bhttp::response<bhttp::span_body<const char>>;

// The Date field, made once a second per thread (gmtime_r takes a lock of
// the C library that every I/O thread would share).
const std::string& httpDate() {
  thread_local std::time_t made_at = -1;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now == made_at) return text;
  std::tm parts{};
  gmtime_r(&now, &parts);
  char formatted[64];
  std::size_t length = std::strftime(formatted, sizeof formatted, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  text.assign(formatted, length);
  made_at = now;
  return text;
}

// Header values never carry a line break into the reply.
std::string singleLine(std::string value) {
  // Each character is replaced on its own: a value with CR LF in the middle gets two spaces there
  // and stays one header line.
  for (char& c : value) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return value;
}

// Replies with 1xx, 204 and 304 have no body in HTTP, and Beast's prepare_payload throws if one of
// them carries bytes, so both converters empty it first.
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

// A status outside three digits, such as 0 or 1000, is sent as 500.
int statusOf(const Reply& reply) { return reply.status() >= 100 && reply.status() <= 999 ? reply.status() : 500; }

BeastReply toBeast(Reply& reply, int version, bool keep_alive) {
  int status = statusOf(reply);
  BeastReply out(static_cast<bhttp::status>(status), version);
  if (!bodyAllowed(status)) reply.mutable_body().clear();
  // The type is sniffed from the body, so this must come before the body is moved out of the
  // reply.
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

// True for broken HTTP syntax, which is answered with 400. A close between messages
// (end_of_stream) or inside one (partial_message) and a full caller buffer (need_buffer) share
// Beast's category but are not syntax errors; socket errors have another category.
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

// Beast's synchronous write over a socket that never waits: what the
// socket takes now, "would block" for the rest.
struct NonBlockingWrites {
  int fd;
  template <typename ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, beast::error_code& error) {
    std::array<iovec, kGatherParts> parts;
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = GatherParts(buffers, parts);
    error = {};
    for (;;) {
      ssize_t sent = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent >= 0) return static_cast<std::size_t>(sent);
      if (errno == EINTR) continue;
      error = errno == EAGAIN || errno == EWOULDBLOCK ? beast::error_code(asio::error::would_block)
                                                      : beast::error_code(errno, boost::system::system_category());
      return 0;
    }
  }
  template <typename ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    beast::error_code error;
    std::size_t sent = write_some(buffers, error);
    if (error) throw boost::system::system_error(error);
    return sent;
  }
};

// The method and target of a head's request line (empty when it has none).
std::pair<std::string_view, std::string_view> requestLine(std::string_view head) {
  std::string_view line = head.substr(0, head.find('\r'));
  std::size_t method_end = line.find(' ');
  if (method_end == std::string_view::npos) return {};
  std::size_t target_end = line.find(' ', method_end + 1);
  if (target_end == std::string_view::npos) return {};
  return {line.substr(0, method_end), line.substr(method_end + 1, target_end - method_end - 1)};
}

class Connection final : public ConnectionControl, public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<ServerState> state, std::shared_ptr<IoRunner> runner, std::unique_ptr<Transport> transport,
             std::uint64_t id, std::string remote)
      : state_(std::move(state)),
        runner_(std::move(runner)),
        transport_(std::move(transport)),
        stream_(*transport_),
        id_(id),
        remote_(std::move(remote)),
        buffer_(state_->options.header_limit),
        timer_(runner_->io()) {}

  // On the I/O thread: the TLS handshake, then the first request.
  void Start();
  core::Result<TakenConnection> TakeOver() override;
  std::shared_ptr<TakenStream> TakeOverStream() override;
  core::Result<std::string> ReadWholeBody() override;
  core::Result<std::size_t> ReadBodySome(char* buffer, std::size_t size) override;
  bool ReceiveBody(const std::shared_ptr<BodyReceiver>& receiver) override;

 private:
  enum class Outcome { kKeepAlive, kClose, kRefused, kTakenOver, kReceiving };
  enum class BodyFailure { kNone, kTooLarge, kTrailerTooLarge, kMalformed, kBroken };
  enum class HeadRead { kComplete, kTooLarge, kMalformed, kBroken };

  // The I/O thread's part: never blocks, never throws out.
  void awaitRequest(bool first);
  void waitReadable(Clock::time_point end, void (Connection::*next)());
  void startHead();
  void readHead();
  void armTimer(Clock::time_point end);
  void disarmTimer();
  void closeNow();
  void dispatch();
  bool answerInline();
  template <typename Message>
  void writeInline(std::shared_ptr<Message> out, bool head_only, bool keep_alive);
  void afterInline(bool keep_alive);
  // The worker's part: one request, then back to the I/O thread or closed.
  void serveOnWorker();
  bool endRequest(Outcome outcome);
  bool nextHeadReady();
  Outcome serveOne();
  HeadRead takeHead(std::size_t& size);
  Outcome answer(Parser& parser);
  Outcome finishAnswer(Request& request, Reply& reply, bool failed);
  // A received body: read on the I/O thread, taken on workers.
  void pumpBody();
  bool parseReceived(beast::error_code& error);
  void readBodyAsync();
  void handOver(bool last);
  void answerReceived(bool take_failed);
  void bodyBroken(const beast::error_code& error);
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
  std::shared_ptr<IoRunner> runner_;  // the I/O thread of the socket
  std::unique_ptr<Transport> transport_;
  TransportStream stream_;
  std::uint64_t id_;
  std::string remote_;
  beast::flat_buffer buffer_;
  asio::steady_timer timer_;       // ends the pending wait or read at its deadline
  std::uint64_t timer_round_ = 0;  // a timer that fired for an earlier operation does nothing
  Clock::time_point first_deadline_;
  Clock::time_point head_deadline_;
  std::optional<Parser> parser_storage_;  // the request being answered on a worker
  Parser* parser_ = nullptr;              // the request being answered
  std::shared_ptr<BodyReceiver> receiver_;
  std::unique_ptr<Request> receiving_request_;  // its first run is over
  std::string received_;                        // the piece being received: parsed up to received_begin_
  std::size_t received_begin_ = 0;
  std::size_t received_end_ = 0;
  std::vector<std::string_view> received_spans_;  // its body bytes, in received_
  bool pipelined_lost_ = false;                   // bytes past the body did not fit back into buffer_
  // True while the client may hold its body back for "100 Continue"; cleared just before that line
  // is sent.
  bool expects_continue_ = false;
  BodyFailure body_failure_ = BodyFailure::kNone;
  bool taken_over_ = false;
  bool released_ = false;
};

void Connection::release() {
  // Called from serve, the takeovers and Run; the flag lets only the first call reach the tracker.
  if (!released_) state_->tracker.Release(id_);
  released_ = true;
}

void Connection::closeNow() {
  disarmTimer();
  release();
  try {
    CloseSocket(transport_->socket());
  } catch (...) {
    // Closing cannot fail in a way that matters now.
  }
}

void Connection::armTimer(Clock::time_point end) {
  const std::uint64_t round = ++timer_round_;
  timer_.expires_at(end);
  timer_.async_wait([self = shared_from_this(), round](const beast::error_code& error) {
    if (error || round != self->timer_round_) return;
    beast::error_code ignored;
    self->transport_->socket().socket().cancel(ignored);  // the pending operation ends "aborted"
  });
}

void Connection::disarmTimer() {
  ++timer_round_;
  timer_.cancel();
}

// The handshake and the first request's head must come within the read
// timeout from the connection's start.
void Connection::Start() {
  first_deadline_ = Clock::now() + state_->options.read_timeout;
  if (!transport_->secure()) return awaitRequest(true);
  armTimer(first_deadline_);
  transport_->AsyncHandshake([self = shared_from_this()](const beast::error_code& error) {
    self->disarmTimer();
    if (error) return self->closeNow();
    self->awaitRequest(true);
  });
}

// The first byte of the next request: within the read timeout for the
// first request, the idle limit after one. Bytes already here go on at once.
void Connection::awaitRequest(bool first) {
  if (buffer_.size() > 0 || transport_->HasBuffered()) return startHead();
  if (state_->tracker.ShuttingDown()) return closeNow();
  if (first) {
    head_deadline_ = first_deadline_;
    return waitReadable(first_deadline_, &Connection::readHead);
  }
  waitReadable(Clock::now() + state_->options.idle_timeout, &Connection::startHead);
}

// Plain TCP waits for readability without a buffer; TLS reads a record.
void Connection::waitReadable(Clock::time_point end, void (Connection::*next)()) {
  armTimer(end);
  auto self = shared_from_this();
  if (!transport_->secure()) {
    transport_->socket().socket().async_wait(tcp::socket::wait_read, [self, next](const beast::error_code& error) {
      self->disarmTimer();
      if (error) return self->closeNow();
      ((*self).*next)();
    });
    return;
  }
  std::size_t room = std::min(kHeadReadChunk, buffer_.max_size() - buffer_.size());
  auto space = buffer_.prepare(room);
  transport_->AsyncReadSome(space.data(), space.size(), [self, next](const beast::error_code& error, std::size_t got) {
    self->disarmTimer();
    if (error || got == 0) return self->closeNow();
    self->buffer_.commit(got);
    ((*self).*next)();
  });
}

// A later request's first bytes have come: its head within the read timeout.
void Connection::startHead() {
  state_->tracker.HeaderStarted(id_);
  head_deadline_ = Clock::now() + state_->options.read_timeout;
  readHead();
}

// Reads until the buffer holds the whole head (or too much, or a malformed
// line), then hands the connection to a worker.
void Connection::readHead() {
  const std::size_t limit = state_->options.header_limit;
  for (;;) {
    auto data = beast::buffers_front(buffer_.data());
    HeadEnd end = FindHeadEnd(std::string_view(static_cast<const char*>(data.data()), data.size()), limit);
    if (end.state != HeadEnd::State::kNeedMore) return dispatch();
    if (transport_->secure() && !transport_->HasBuffered()) return waitReadable(head_deadline_, &Connection::readHead);
    std::size_t room = std::min(kHeadReadChunk, buffer_.max_size() - buffer_.size());
    auto space = buffer_.prepare(room);
    beast::error_code error;
    std::size_t got = 0;
    if (transport_->secure()) {
      got = transport_->ReadSome(space.data(), space.size(), error);  // decrypted bytes already here
    } else {
      ssize_t read = ::recv(transport_->socket().socket().native_handle(), space.data(), space.size(), MSG_DONTWAIT);
      if (read < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return waitReadable(head_deadline_, &Connection::readHead);
      }
      if (read <= 0) return closeNow();
      got = static_cast<std::size_t>(read);
    }
    if (error || got == 0) return closeNow();
    buffer_.commit(got);
  }
}

// A complete head is in the buffer: answered here when it may be, else on a
// worker.
void Connection::dispatch() {
  if (answerInline()) return;
  state_->workers.Submit([self = shared_from_this()] { self->serveOnWorker(); });
}

// A bodiless GET or HEAD on a plain connection whose handler never blocks is
// parsed, answered and written on the I/O thread. Anything else (a body, an
// Expect, a head to refuse) is left untouched for a worker: false.
bool Connection::answerInline() {
  const auto& answers = state_->options.answers_inline;
  if (!answers || transport_->secure() || state_->tracker.ShuttingDown()) return false;
  auto data = beast::buffers_front(buffer_.data());
  std::string_view bytes(static_cast<const char*>(data.data()), data.size());
  HeadEnd end = FindHeadEnd(bytes, state_->options.header_limit);
  if (end.state != HeadEnd::State::kComplete) return false;
  std::string_view head = bytes.substr(0, end.size);
  auto [method, target] = requestLine(head);
  if (method != "GET" && method != "HEAD") return false;
  if (!answers(method, target) || CheckHead(head)) return false;
  Parser parser;
  parser.header_limit(static_cast<std::uint32_t>(state_->options.header_limit));
  beast::error_code error;
  std::size_t used = parser.put(asio::buffer(head.data(), head.size()), error);
  if (error || !parser.is_header_done() || !parser.is_done()) return false;
  const auto& header = parser.get();
  if (header.version() == 11 && header.find(bhttp::field::host) == header.end()) return false;
  if (header.find(bhttp::field::expect) != header.end()) return false;
  auto request = Request::Make(std::string(method), std::string(target), copyHeaders(header));
  if (!request) return false;
  const bool head_only = method == "HEAD";
  buffer_.consume(used);
  if (!state_->tracker.BeginRequestWithHead(id_)) {
    closeNow();
    return true;
  }
  const int version = static_cast<int>(header.version());
  request->set_version(version);
  request->set_remote_address(remote_);
  request->set_secure(false);
  parser_ = &parser;
  body_failure_ = BodyFailure::kNone;
  request->set_connection(this, false);
  Reply reply;
  bool failed = false;
  runHandler(*request, reply, failed);
  parser_ = nullptr;
  if (taken_over_) return true;
  const bool keep_alive = header.keep_alive() && !failed && !state_->tracker.ShuttingDown();
  if (reply.static_body()) {
    writeInline(std::make_shared<StaticBeastReply>(toStaticBeast(reply, version, keep_alive)), head_only, keep_alive);
    return true;
  }
  writeInline(std::make_shared<BeastReply>(toBeast(reply, version, keep_alive)), head_only, keep_alive);
  return true;
}

// What the socket takes at once is written now; the rest asynchronously
// under the write timeout.
template <typename Message>
void Connection::writeInline(std::shared_ptr<Message> out, bool head_only, bool keep_alive) {
  using Serializer = bhttp::response_serializer<typename Message::body_type>;
  auto serializer = std::make_shared<Serializer>(*out);
  if (head_only) serializer->split(true);
  auto finished = [&serializer, head_only] { return head_only ? serializer->is_header_done() : serializer->is_done(); };
  NonBlockingWrites writes{transport_->socket().socket().native_handle()};
  beast::error_code error;
  while (!finished() && !error) bhttp::write_some(writes, *serializer, error);
  if (finished() || error != asio::error::would_block) return afterInline(!error && keep_alive);
  armTimer(Clock::now() + state_->options.write_timeout);
  auto done = [self = shared_from_this(), out, serializer, keep_alive](const beast::error_code& failed, std::size_t) {
    self->disarmTimer();
    self->afterInline(!failed && keep_alive);
  };
  auto& socket = transport_->socket().socket();
  if (head_only) return bhttp::async_write_header(socket, *serializer, std::move(done));
  bhttp::async_write(socket, *serializer, std::move(done));
}

// After an inline reply: the next request, or the end. Bytes already here
// (a pipelined request) go on from the event loop, so a long pipeline does
// not deepen the stack.
void Connection::afterInline(bool keep_alive) {
  bool open = state_->tracker.EndRequest(id_);
  if (!keep_alive || !open) return closeNow();
  if (buffer_.size() == 0) {
    buffer_.shrink_to_fit();  // an idle connection keeps no buffer
    return awaitRequest(false);
  }
  asio::post(runner_->io(), [self = shared_from_this()] { self->awaitRequest(false); });
}

// Whether the buffer holds the next request's whole head: already (a
// pipelined request), or from what a plain connection receives within a
// moment of the reply (a busy keep-alive client), read without blocking.
bool Connection::nextHeadReady() {
  auto complete = [this] {
    auto data = beast::buffers_front(buffer_.data());
    std::string_view bytes(static_cast<const char*>(data.data()), data.size());
    return FindHeadEnd(bytes, state_->options.header_limit).state != HeadEnd::State::kNeedMore;
  };
  if (complete()) return true;
  if (transport_->secure() || state_->tracker.ShuttingDown()) return false;
  if (!transport_->socket().WaitReadable(Clock::now() + kNextRequestWait)) return false;
  std::size_t room = std::min(kHeadReadChunk, buffer_.max_size() - buffer_.size());
  auto space = buffer_.prepare(room);
  ssize_t read = ::recv(transport_->socket().socket().native_handle(), space.data(), space.size(), MSG_DONTWAIT);
  if (read <= 0) return false;  // the I/O thread sees the end or the error
  buffer_.commit(static_cast<std::size_t>(read));
  return complete();
}

void Connection::serveOnWorker() {
  Outcome outcome = Outcome::kClose;
  for (;;) {
    outcome = Outcome::kClose;
    try {
      outcome = serveOne();
    } catch (const std::exception& failure) {
      logger::Error("HTTP connection failed", {{"error", failure.what()}, {"remote_address", remote_}});
    } catch (...) {
      logger::Error("HTTP connection failed", {{"error", "unknown exception"}, {"remote_address", remote_}});
    }
    if (outcome == Outcome::kTakenOver) return;
    if (outcome == Outcome::kReceiving) {
      asio::post(runner_->io(), [self = shared_from_this()] { self->pumpBody(); });
      return;
    }
    if (!endRequest(outcome)) return;
  }
}

// After a request: true when the next one's head is here for this worker;
// else the connection is back on its I/O thread, or closed.
bool Connection::endRequest(Outcome outcome) {
  bool open = state_->tracker.EndRequest(id_);
  if (outcome == Outcome::kKeepAlive && open) {
    if (nextHeadReady()) return true;
    if (buffer_.size() == 0) buffer_.shrink_to_fit();  // an idle connection keeps no buffer
    asio::post(runner_->io(), [self = shared_from_this()] { self->awaitRequest(false); });
    return false;
  }
  release();
  if (outcome == Outcome::kRefused) lingerClose();
  try {
    CloseSocket(transport_->socket());
  } catch (...) {
    // Closing cannot fail in a way that matters now.
  }
  return false;
}

Connection::Outcome Connection::serveOne() {
  Parser& parser = parser_storage_.emplace();
  parser.header_limit(static_cast<std::uint32_t>(state_->options.header_limit));
  parser.body_limit(boost::none);
  state_->tracker.HeaderStarted(id_);
  transport_->socket().SetDeadline(readDeadline());
  std::size_t head_size = 0;
  switch (takeHead(head_size)) {
    case HeadRead::kTooLarge: return refuse(431, "431 Request Header Fields Too Large");
    case HeadRead::kMalformed: return refuse(400, "400 Bad Request");
    case HeadRead::kBroken: return Outcome::kClose;  // the client left, or was too slow
    case HeadRead::kComplete: break;
  }
  auto head = beast::buffers_front(buffer_.data());
  if (auto refusal = CheckHead(std::string_view(static_cast<const char*>(head.data()), head_size))) {
    return refuse(refusal->status, refusal->text);
  }
  beast::error_code error;
  std::size_t used = parser.put(asio::buffer(head.data(), head_size), error);
  if (error || !parser.is_header_done()) return refuse(400, "400 Bad Request");
  buffer_.consume(used);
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

// The head the I/O thread has buffered (size: its bytes); reads on when
// called without one.
Connection::HeadRead Connection::takeHead(std::size_t& size) {
  const std::size_t limit = state_->options.header_limit;
  for (;;) {
    auto data = beast::buffers_front(buffer_.data());
    HeadEnd end = FindHeadEnd(std::string_view(static_cast<const char*>(data.data()), data.size()), limit);
    switch (end.state) {
      case HeadEnd::State::kComplete: size = end.size; return HeadRead::kComplete;
      case HeadEnd::State::kTooLarge: return HeadRead::kTooLarge;
      case HeadEnd::State::kMalformed: return HeadRead::kMalformed;
      case HeadEnd::State::kNeedMore: break;
    }
    beast::error_code error;
    auto space = buffer_.prepare(std::min<std::size_t>(16 * 1024, buffer_.max_size() - buffer_.size()));
    std::size_t got = transport_->ReadSome(space.data(), space.size(), error);
    if (error) return HeadRead::kBroken;
    buffer_.commit(got);
  }
}

Connection::Outcome Connection::answer(Parser& parser) {
  const auto& header = parser.get();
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
  if (taken_over_) {
    parser_ = nullptr;
    return Outcome::kTakenOver;
  }
  if (receiver_ && !failed) {
    receiving_request_ = std::make_unique<Request>(std::move(*request));
    return Outcome::kReceiving;
  }
  receiver_.reset();
  return finishAnswer(*request, reply, failed);
}

// The handler's reply, or the layer's refusal of a body that failed.
Connection::Outcome Connection::finishAnswer(Request& request, Reply& reply, bool failed) {
  Parser& parser = *parser_;
  parser_ = nullptr;
  bool keep_alive = parser.get().keep_alive();
  const int version = static_cast<int>(parser.get().version());
  switch (body_failure_) {
    case BodyFailure::kTooLarge: return refuse(413, kBodyTooLargeText, true);
    case BodyFailure::kTrailerTooLarge: return refuse(431, "431 Request Header Fields Too Large");
    case BodyFailure::kMalformed: return refuse(400, "400 Bad Request");
    case BodyFailure::kBroken: return Outcome::kClose;
    case BodyFailure::kNone: break;
  }
  bool head_only = request.method() == "HEAD";
  keep_alive = keep_alive && !failed && !state_->tracker.ShuttingDown() && !pipelined_lost_;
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
  // Cleared before the write, so a second body read does not send it again and discardRest knows
  // that the body may be coming.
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
  bhttp::read_some(stream_, buffer_, *parser_, error);
  if (error == bhttp::error::need_buffer) error = {};
  std::size_t got = size - body.size;
  body.data = nullptr;
  body.size = 0;
  return got;
}

// A chunk line or trailer that does not fit the buffer (the header limit)
// overflows it.
core::Error Connection::bodyError(const beast::error_code& error) {
  if (error == bhttp::error::buffer_overflow) {
    body_failure_ = BodyFailure::kTrailerTooLarge;
  } else {
    body_failure_ = isParseError(error) ? BodyFailure::kMalformed : BodyFailure::kBroken;
  }
  return core::Error("read request body: " + error.message(), core::ErrorKind::kInvalidArgument);
}

core::Result<std::string> Connection::ReadWholeBody() {
  if (!parser_) return core::Error("read request body: no request in progress");
  if (body_failure_ != BodyFailure::kNone) return core::Error("read request body: already failed");
  if (parser_->is_done()) return std::string();
  const std::size_t limit = state_->options.body_limit;
  auto length = parser_->content_length();
  // A declared length over the limit is refused before "100 Continue", so the client need not send
  // it; chunked bodies declare no length and are caught in the loop.
  if (length && *length > limit) {
    body_failure_ = BodyFailure::kTooLarge;
    return core::Error(std::string(kBodyTooLargeText), core::ErrorKind::kInvalidArgument);
  }
  if (!sendContinue()) return bodyError(asio::error::broken_pipe);
  // Must follow sendContinue, which sets a write deadline. This one covers the whole body, while
  // ReadBodySome starts a new one on each call.
  transport_->socket().SetDeadline(readDeadline());
  std::string body;
  if (length) body.reserve(static_cast<std::size_t>(*length));
  std::string chunk(kBodyChunk, '\0');
  while (!parser_->is_done()) {
    beast::error_code error;
    std::size_t got = readBodyChunk(chunk.data(), chunk.size(), error);
    if (error) return bodyError(error);
    // Checked before appending, so body never grows past the limit; a body of exactly the limit
    // passes.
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
  // A read that brings only chunk framing yields 0, which a caller would take for the end of the
  // body; so read on until bytes arrive or the parser is done.
  while (!parser_->is_done()) {
    beast::error_code error;
    std::size_t got = readBodyChunk(buffer, size, error);
    if (error) return bodyError(error);
    if (got > 0) return got;
  }
  return std::size_t{0};
}

bool Connection::ReceiveBody(const std::shared_ptr<BodyReceiver>& receiver) {
  if (!parser_storage_ || parser_ != &*parser_storage_ || receiver_ || taken_over_) return false;
  if (body_failure_ != BodyFailure::kNone || parser_->is_done()) return false;
  if (!sendContinue()) {
    (void)bodyError(asio::error::broken_pipe);
    return false;
  }
  transport_->socket().ClearDeadline();
  receiver_ = receiver;
  return true;
}

// Parses the bytes received and not parsed yet; false when the parser
// needs more of them.
bool Connection::parseReceived(beast::error_code& error) {
  error = {};
  while (received_begin_ < received_end_ && !parser_->is_done()) {
    const std::size_t used =
        parser_->put(asio::buffer(received_.data() + received_begin_, received_end_ - received_begin_), error);
    received_begin_ += used;
    if (error == bhttp::error::need_more) {
      error = {};
      return false;
    }
    if (error) return false;
    if (used == 0) return false;
  }
  return true;
}

// On the I/O thread: reads the body into the piece, the parser noting the
// body's bytes where they lie, and hands the piece over when it is full or
// the socket has no more yet. What arrived before (in buffer_) comes first.
void Connection::pumpBody() {
  if (received_.empty()) {
    received_.resize(kReceivedPiece);
    received_spans_.clear();
    auto waiting = beast::buffers_front(buffer_.data());
    received_begin_ = 0;
    received_end_ = waiting.size();
    std::memcpy(received_.data(), waiting.data(), waiting.size());
    buffer_.consume(waiting.size());
  }
  parser_->get().body().spans = &received_spans_;
  for (;;) {
    beast::error_code error;
    parseReceived(error);
    if (error) return bodyBroken(error);
    if (parser_->is_done()) {
      // Bytes past the body are the next request's.
      const std::size_t rest = received_end_ - received_begin_;
      if (rest <= buffer_.max_size()) {
        auto space = buffer_.prepare(rest);
        std::memcpy(space.data(), received_.data() + received_begin_, rest);
        buffer_.commit(rest);
      } else {
        pipelined_lost_ = true;
      }
      received_end_ = received_begin_;
      return handOver(true);
    }
    const std::size_t unparsed = received_end_ - received_begin_;
    if (unparsed > state_->options.header_limit) return bodyBroken(bhttp::error::buffer_overflow);
    if (received_end_ == received_.size()) {
      if (!received_spans_.empty()) return handOver(false);
      std::memmove(received_.data(), received_.data() + received_begin_, unparsed);  // framing bytes only
      received_begin_ = 0;
      received_end_ = unparsed;
    }
    // A body of known length is not read past its end.
    std::size_t room = received_.size() - received_end_;
    if (auto left = parser_->content_length_remaining(); left && !parser_->chunked()) {
      room = static_cast<std::size_t>(std::min<std::uint64_t>(room, *left));
    }
    if (transport_->secure()) {
      if (!received_spans_.empty() && !transport_->HasBuffered()) return handOver(false);
      return readBodyAsync();
    }
    const ssize_t got =
        ::recv(transport_->socket().socket().native_handle(), received_.data() + received_end_, room, MSG_DONTWAIT);
    if (got > 0) {
      received_end_ += static_cast<std::size_t>(got);
      continue;
    }
    if (got == 0) return bodyBroken(asio::error::eof);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return bodyBroken(beast::error_code(errno, boost::system::system_category()));
    }
    if (!received_spans_.empty()) return handOver(false);
    return readBodyAsync();
  }
}

// The next bytes, each read within the read timeout.
void Connection::readBodyAsync() {
  std::size_t room = received_.size() - received_end_;
  if (auto left = parser_->content_length_remaining(); left && !parser_->chunked()) {
    room = static_cast<std::size_t>(std::min<std::uint64_t>(room, *left));
  }
  armTimer(readDeadline());
  transport_->AsyncReadSome(received_.data() + received_end_, room,
                            [self = shared_from_this()](const beast::error_code& error, std::size_t got) {
                              self->disarmTimer();
                              if (error) return self->bodyBroken(error);
                              if (got == 0) return self->bodyBroken(asio::error::eof);
                              self->received_end_ += got;
                              self->pumpBody();
                            });
}

// On a worker: the piece's body bytes to the receiver; then on to the next
// piece, or (the last piece, or the receiver wants no more) the answer.
void Connection::handOver(bool last) {
  parser_->get().body().spans = nullptr;
  state_->workers.Submit([self = shared_from_this(), last] {
    bool more = true;
    bool failed = false;
    try {
      for (std::string_view span : self->received_spans_) {
        if (!(more = self->receiver_->Take(span))) break;
      }
    } catch (const std::exception& failure) {
      failed = true;
      logger::Error("HTTP handler failed", {{"error", failure.what()}, {"path", self->receiving_request_->path()}});
    } catch (...) {
      failed = true;
      logger::Error("HTTP handler failed",
                    {{"error", "unknown exception"}, {"path", self->receiving_request_->path()}});
    }
    self->received_spans_.clear();
    if (more && !failed && !last) {
      // The unparsed framing bytes move to the front.
      const std::size_t unparsed = self->received_end_ - self->received_begin_;
      std::memmove(self->received_.data(), self->received_.data() + self->received_begin_, unparsed);
      self->received_begin_ = 0;
      self->received_end_ = unparsed;
      asio::post(self->runner_->io(), [self] { self->pumpBody(); });
      return;
    }
    self->answerReceived(failed);
  });
}

// On a worker: the second run of the handlers, then the reply.
void Connection::answerReceived(bool take_failed) {
  received_ = std::string();
  std::unique_ptr<Request> request = std::move(receiving_request_);
  Reply reply;
  bool failed = take_failed;
  if (take_failed) {
    WriteError(reply, "Internal Server Error", 500);
  } else {
    request->MarkBodyReceived();
    runHandler(*request, reply, failed);
  }
  Outcome outcome = Outcome::kClose;
  try {
    outcome = finishAnswer(*request, reply, failed);
  } catch (const std::exception& failure) {
    logger::Error("HTTP connection failed", {{"error", failure.what()}, {"remote_address", remote_}});
  }
  request.reset();
  receiver_.reset();
  if (endRequest(outcome)) serveOnWorker();
}

// The body broke off: the receiver goes (on a worker, as its clean-up may
// block), and the connection ends with the layer's refusal, if any.
void Connection::bodyBroken(const beast::error_code& error) {
  (void)bodyError(error);
  state_->workers.Submit([self = shared_from_this()] {
    self->parser_->get().body().spans = nullptr;
    self->received_ = std::string();
    self->received_spans_.clear();
    self->receiver_.reset();
    Outcome outcome = Outcome::kClose;
    try {
      Reply unused;
      outcome = self->finishAnswer(*self->receiving_request_, unused, true);
    } catch (const std::exception& failure) {
      logger::Error("HTTP connection failed", {{"error", failure.what()}, {"remote_address", self->remote_}});
    }
    self->receiving_request_.reset();
    if (outcome == Outcome::kKeepAlive) outcome = Outcome::kClose;
    self->endRequest(outcome);
  });
}

// Skips what is left of a small body; false when it is large, unknown
// (a client waiting for "100 Continue") or does not come in time.
bool Connection::discardRest(Parser& parser) {
  if (expects_continue_) return false;
  auto left = parser.content_length_remaining();
  if (!left || *left > kDiscardLimit) return false;
  // answer has cleared parser_ by now, but readBodyChunk reads through it.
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
    // Content-Length was computed from the full body, so a HEAD reply announces the size without
    // sending the bytes.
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
  // Ends only the sending direction, so the client sees the end of the reply while its own bytes
  // are still read.
  socket.socket().shutdown(tcp::socket::shutdown_send, error);
  char sink[4096];
  std::size_t drained = 0;
  while (drained < kLingerBytes) {
    // Renewed for each read: 500 ms of silence, the client's end or 4 MiB drained stops the loop.
    // Under TLS these are raw encrypted bytes, fit only for dropping.
    socket.SetDeadline(Clock::now() + std::chrono::milliseconds(kLingerMillis));
    std::size_t got = socket.ReadSome(sink, sizeof sink, error);
    if (error || got == 0) break;
    drained += got;
  }
}

core::Result<TakenConnection> Connection::TakeOver() {
  if (taken_over_) return core::Error("connection already taken over");
  // A bare descriptor would hand the taker encrypted bytes; TakeOverStream serves such connections
  // by moving the transport itself.
  if (transport_->secure()) return core::Error("take over connection: the connection is encrypted");
  TakenConnection taken;
  // Bytes read past the header would be lost with this object, so the taker gets them too.
  taken.unread = beast::buffers_to_string(buffer_.data());
  release();
  beast::error_code error;
  taken.fd = transport_->socket().socket().release(error);
  if (error) return core::Error("take over connection: " + error.message());
  // Set last, so that after an error Run still closes.
  taken_over_ = true;
  return taken;
}

std::shared_ptr<TakenStream> Connection::TakeOverStream() {
  if (taken_over_) return nullptr;
  auto taken = std::make_shared<TakenStream>();
  taken->unread = beast::buffers_to_string(buffer_.data());
  taken->runner = runner_;
  taken->offload = state_->workers.Submitter();
  transport_->socket().ClearDeadline();
  release();
  transport_->MoveInto(*taken);
  taken_over_ = true;
  return taken;
}

}  // namespace

ServerState::ServerState(Handler root, HttpServerOptions settings)
    : handler(std::move(root)), options(std::move(settings)), workers(options.max_workers, UsableCores()) {
  std::size_t count = options.io_threads > 0 ? options.io_threads : std::min(UsableCores(), kMostIoThreads);
  for (std::size_t i = 0; i < count; ++i) runners.push_back(std::make_shared<IoRunner>());
}

const std::shared_ptr<IoRunner>& ServerState::NextRunner() {
  return runners[next_runner.fetch_add(1, std::memory_order_relaxed) % runners.size()];
}

void StartConnection(const std::shared_ptr<ServerState>& state, const std::shared_ptr<IoRunner>& runner,
                     tcp::socket socket, std::uint64_t id) {
  try {
    beast::error_code error;
    auto remote = socket.remote_endpoint(error);
    std::string address = error ? std::string() : remote.address().to_string() + ":" + std::to_string(remote.port());
    DeadlineSocket deadline_socket(std::move(socket));
    std::shared_ptr<boost::asio::ssl::context> tls = state->Tls();
    std::unique_ptr<Transport> transport =
        tls ? Transport::Tls(std::move(deadline_socket), *tls) : Transport::Plain(std::move(deadline_socket));
    auto connection = std::make_shared<Connection>(state, runner, std::move(transport), id, std::move(address));
    asio::post(runner->io(), [connection] { connection->Start(); });
  } catch (const std::exception& failure) {
    state->tracker.Release(id);
    logger::Error("HTTP connection failed", {{"error", failure.what()}});
  } catch (...) {
    state->tracker.Release(id);
    logger::Error("HTTP connection failed", {{"error", "unknown exception"}});
  }
}

}  // namespace tovik::server::http
