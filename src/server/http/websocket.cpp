// WebSocket sessions on Beast: the socket lives on an io_context of its own,
// run by one thread; the blocking calls post their operation there and wait.

#include "server/http/websocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace tovik::server::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

struct WebSocket::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  websocket::stream<tcp::socket> stream{io};
  beast::flat_buffer read_buffer;
  std::mutex write_mutex;
  std::thread runner;

  using Done = std::function<void(beast::error_code)>;

  // Runs start(done) on the session's thread and waits for done.
  beast::error_code run(const std::function<void(Done)>& start) {
    auto result = std::make_shared<std::promise<beast::error_code>>();
    std::future<beast::error_code> finished = result->get_future();
    asio::post(io, [&start, result] { start([result](beast::error_code error) { result->set_value(error); }); });
    return finished.get();
  }

  void closeSocket() {
    asio::post(io, [this] {
      beast::error_code ignored;
      stream.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
      stream.next_layer().close(ignored);
    });
  }
};

namespace {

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
  for (const std::string& value : request.headers().Values(name)) {
    if (hasToken(value, token)) return true;
  }
  return false;
}

// The request as it came, for Beast's handshake parser.
std::string requestHead(const Request& request) {
  std::string head = request.method() + " " + request.target() + " HTTP/1.1\r\n";
  for (const auto& [name, value] : request.headers()) head += name + ": " + value + "\r\n";
  head += "\r\n";
  return head;
}

core::Error failure(std::string_view what, const beast::error_code& error) {
  return core::Error("websocket: " + std::string(what) + ": " + error.message());
}

core::Status assignSocket(tcp::socket& socket, int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  beast::error_code error;
  socket.assign(address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, error);
  if (!error) return {};
  ::close(fd);
  return failure("adopt connection", error);
}

void configure(websocket::stream<tcp::socket>& stream) {
  stream.set_option(
      websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
  stream.read_message_max(0);
  stream.auto_fragment(false);
}

}  // namespace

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
  if (key.empty() || key.size() > 24) return "websocket: missing or bad 'Sec-WebSocket-Key' header";
  return {};
}

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebSocket::~WebSocket() {
  impl_->closeSocket();
  impl_->work.reset();
  if (impl_->runner.joinable()) impl_->runner.join();
}

core::Result<std::unique_ptr<WebSocket>> WebSocket::Accept(Request& request) {
  std::string problem = WebSocketHandshakeProblem(request);
  if (!problem.empty()) return core::Error(problem);
  if (!request.connection()) return core::Error("websocket: the request has no connection to take over");
  auto taken = request.connection()->TakeOver();
  if (!taken) return taken.error();
  auto impl = std::make_unique<Impl>();
  core::Status assigned = assignSocket(impl->stream.next_layer(), taken->fd);
  if (!assigned) return assigned.error();
  configure(impl->stream);
  Impl* session = impl.get();
  session->runner = std::thread([session] { session->io.run(); });
  std::unique_ptr<WebSocket> socket(new WebSocket(std::move(impl)));
  std::string raw = requestHead(request) + taken->unread;
  beast::error_code error =
      session->run([session, &raw](Impl::Done done) { session->stream.async_accept(asio::buffer(raw), done); });
  if (error) return failure("handshake", error);
  return socket;
}

core::Result<WebSocketMessage> WebSocket::Read() {
  Impl* session = impl_.get();
  std::size_t size = 0;
  beast::error_code error = session->run([session, &size](Impl::Done done) {
    session->stream.async_read(session->read_buffer, [&size, done](beast::error_code failed, std::size_t bytes) {
      size = bytes;
      done(failed);
    });
  });
  if (error) return failure("read", error);
  WebSocketMessage message;
  message.text = session->stream.got_text();
  message.data = beast::buffers_to_string(session->read_buffer.data());
  session->read_buffer.consume(size);
  return message;
}

namespace {

core::Status writeMessage(WebSocket::Impl& session, std::string_view data, bool text) {
  std::lock_guard lock(session.write_mutex);
  beast::error_code error = session.run([&session, data, text](WebSocket::Impl::Done done) {
    session.stream.text(text);
    session.stream.async_write(asio::buffer(data.data(), data.size()),
                               [done](beast::error_code failed, std::size_t) { done(failed); });
  });
  if (error) return failure("write", error);
  return {};
}

}  // namespace

core::Status WebSocket::WriteText(std::string_view data) { return writeMessage(*impl_, data, true); }

core::Status WebSocket::WriteBinary(std::string_view data) { return writeMessage(*impl_, data, false); }

core::Status WebSocket::Close() {
  Impl* session = impl_.get();
  std::lock_guard lock(session->write_mutex);
  beast::error_code error =
      session->run([session](Impl::Done done) { session->stream.async_close(websocket::close_code::normal, done); });
  if (error) return failure("close", error);
  return {};
}

void WebSocket::Abort() { impl_->closeSocket(); }

}  // namespace tovik::server::http
