// WebSocket sessions on Beast (over TLS when the connection was HTTPS): the
// stream lives on the server's I/O thread; the blocking calls post their
// operation there and wait. Pings keep an open session alive. The stream
// itself is built in websocket_plain.cpp or websocket_tls.cpp.

#include "server/http/websocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <functional>
#include <future>
#include <mutex>

#include "server/http/transport.h"
#include "server/http/websocket_stream.h"

namespace tovik::server::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

struct WebSocket::Impl {
  std::shared_ptr<IoRunner> runner;  // runs every operation of the session
  std::unique_ptr<WebSocketStream> stream;
  beast::flat_buffer read_buffer;
  std::mutex write_mutex;

  using Done = WebSocketStream::Done;

  // Runs start(done) on the session's I/O thread and waits for done.
  beast::error_code run(const std::function<void(Done)>& start) {
    // The promise is shared because std::function needs a copyable callback and a promise can only
    // be moved. The start function must see to it that done is called exactly once: without a call
    // the caller waits forever, and a second call throws. Calling run on the I/O thread itself
    // would deadlock.
    auto result = std::make_shared<std::promise<beast::error_code>>();
    std::future<beast::error_code> finished = result->get_future();
    asio::post(runner->io(),
               [&start, result] { start([result](beast::error_code error) { result->set_value(error); }); });
    return finished.get();
  }

  void closeSocket() {
    std::promise<void> closed;
    asio::post(runner->io(), [this, &closed] {
      stream->CloseSocket();
      closed.set_value();
    });
    closed.get_future().wait();
  }
};

namespace {

// Compares whole items of a comma-separated list: in "keep-alive, Upgrade" the second item, once
// trimmed, matches "upgrade", but "upgrade-x" would not.
bool hasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (EqualsIgnoreCase(item, token)) return true;
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return false;
}

bool headerHasToken(const Request& request, std::string_view name, std::string_view token) {
  // A header may be repeated, so the token can stand in any of its values.
  for (const std::string& value : request.headers().Values(name)) {
    if (hasToken(value, token)) return true;
  }
  return false;
}

core::Error failure(std::string_view what, const beast::error_code& error) {
  return core::Error("websocket: " + std::string(what) + ": " + error.message());
}

// A connection taken as a bare descriptor (a connection that cannot hand
// over its stream): the session gets an I/O thread of its own.
core::Result<std::shared_ptr<TakenStream>> adoptDescriptor(TakenConnection taken) {
  auto stream = std::make_shared<TakenStream>();
  stream->runner = std::make_shared<IoRunner>();
  stream->unread = std::move(taken.unread);
  // The address is read only for its family, which assign needs to know.
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(taken.fd, reinterpret_cast<sockaddr*>(&address), &length);
  tcp::socket socket(stream->runner->io());
  beast::error_code error;
  socket.assign(address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), taken.fd, error);
  // A failed assign does not take ownership of the descriptor, so it is closed by hand.
  if (error) {
    ::close(taken.fd);
    return failure("adopt connection", error);
  }
  stream->plain.emplace(std::move(socket));
  return stream;
}

}  // namespace

std::string OpeningHandshakeText(const Request& request) {
  std::string head = request.method();
  head.append(" ").append(request.target()).append(" HTTP/1.1\r\n");
  for (const auto& [name, value] : request.headers()) head.append(name).append(": ").append(value).append("\r\n");
  head += "\r\n";
  return head;
}

std::string WebSocketHandshakeProblem(const Request& request) {
  const char* prefix = "websocket: the client is not using the websocket protocol: ";
  if (!headerHasToken(request, "Connection", "upgrade")) {
    return std::string(prefix) + "'upgrade' token not found in 'Connection' header";
  }
  if (!headerHasToken(request, "Upgrade", "websocket")) {
    return std::string(prefix) + "'websocket' token not found in 'Upgrade' header";
  }
  if (request.method() != "GET") return "websocket: the opening handshake must use the GET method";
  if (request.version() < 11) return "websocket: the opening handshake needs HTTP/1.1";
  if (request.Header("Sec-WebSocket-Version") != "13") return "websocket: unsupported version: 13 not found";
  std::string key = request.Header("Sec-WebSocket-Key");
  // The key is 16 bytes in base64, which takes 24 characters. Only the length is checked here.
  if (key.empty() || key.size() > 24) return "websocket: missing or bad 'Sec-WebSocket-Key' header";
  return {};
}

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebSocket::~WebSocket() {
  try {
    impl_->closeSocket();
    // The stream is destroyed on the I/O thread, after their last handlers.
    std::promise<void> destroyed;
    asio::post(impl_->runner->io(), [this, &destroyed] {
      impl_->stream.reset();
      destroyed.set_value();
    });
    destroyed.get_future().wait();
  } catch (...) {
    // A failed hand-off (no memory for the posted work) leaves the stream to its owner's end.
  }
}

core::Result<std::unique_ptr<WebSocket>> WebSocket::Accept(Request& request) { return Accept(request, {}); }

core::Result<std::unique_ptr<WebSocket>> WebSocket::Accept(Request& request, const WebSocketOptions& options) {
  std::string problem = WebSocketHandshakeProblem(request);
  if (!problem.empty()) return core::Error(problem);
  if (!request.connection()) return core::Error("websocket: the request has no connection to take over");
  std::shared_ptr<TakenStream> taken = request.connection()->TakeOverStream();
  if (!taken) {
    auto descriptor = request.connection()->TakeOver();
    if (!descriptor) return descriptor.error();
    auto adopted = adoptDescriptor(std::move(*descriptor));
    if (!adopted) return adopted.error();
    taken = std::move(*adopted);
  }
  auto impl = std::make_unique<Impl>();
  impl->runner = taken->runner;
  if (taken->tls) {
    impl->stream = MakeTlsWebSocketStream(std::move(*taken->tls), options);
  } else {
    impl->stream = MakePlainWebSocketStream(std::move(*taken->plain), options);
  }
  Impl* session = impl.get();
  std::unique_ptr<WebSocket> socket(new WebSocket(std::move(impl)));
  std::string raw = OpeningHandshakeText(request) + taken->unread;
  beast::error_code error =
      session->run([session, &raw](Impl::Done done) { session->stream->AsyncAccept(raw, std::move(done)); });
  if (error) return failure("handshake", error);
  return socket;
}

core::Result<WebSocketMessage> WebSocket::Read() {
  Impl* session = impl_.get();
  std::size_t size = 0;
  bool text = true;
  beast::error_code error = session->run([session, &size, &text](Impl::Done done) {
    session->stream->AsyncRead(session->read_buffer, [&size, &text, done = std::move(done)](
                                                         beast::error_code failed, std::size_t bytes, bool got_text) {
      size = bytes;
      text = got_text;
      done(failed);
    });
  });
  if (error) return failure("read", error);
  WebSocketMessage message;
  message.text = text;
  message.data = beast::buffers_to_string(session->read_buffer.data());
  session->read_buffer.consume(size);
  return message;
}

namespace {

core::Status writeMessage(WebSocket::Impl& session, std::string_view data, bool text) {
  std::lock_guard lock(session.write_mutex);
  beast::error_code error = session.run(
      [&session, data, text](WebSocket::Impl::Done done) { session.stream->AsyncWrite(data, text, std::move(done)); });
  if (error) return failure("write", error);
  return {};
}

}  // namespace

core::Status WebSocket::WriteText(std::string_view data) { return writeMessage(*impl_, data, true); }

core::Status WebSocket::WriteBinary(std::string_view data) { return writeMessage(*impl_, data, false); }

core::Status WebSocket::Close() {
  Impl* session = impl_.get();
  std::lock_guard lock(session->write_mutex);
  beast::error_code error = session->run([session](Impl::Done done) { session->stream->AsyncClose(std::move(done)); });
  if (error) return failure("close", error);
  return {};
}

void WebSocket::Abort() {
  Impl* session = impl_.get();
  asio::post(session->runner->io(), [session] { session->stream->CloseSocket(); });
}

}  // namespace tovik::server::http
