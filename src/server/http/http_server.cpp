#include "server/http/http_server.h"

#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "server/http/connection.h"
#include "server/http/thread.h"

namespace tovik::server::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Messages as the system gives them, with a lower-case first letter.
std::string errorText(const boost::system::error_code& error) {
  std::string text = error.message();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

core::Result<tcp::endpoint> resolveEndpoint(asio::io_context& io, std::string_view host, int port) {
  boost::system::error_code error;
  std::string name = host.empty() ? std::string("0.0.0.0") : std::string(host);
  auto address = asio::ip::make_address(name, error);
  if (!error) return tcp::endpoint(address, static_cast<unsigned short>(port));
  tcp::resolver resolver(io);
  auto results = resolver.resolve(name, std::to_string(port), error);
  if (error || results.empty()) return core::Error("lookup " + name + ": " + errorText(error));
  return results.begin()->endpoint();
}

core::Status openAcceptor(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
  boost::system::error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (error) return core::Error("socket: " + errorText(error));
  acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  acceptor.bind(endpoint, error);
  if (error) return core::Error("bind: " + errorText(error));
  acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return core::Error("listen: " + errorText(error));
  return {};
}

bool temporaryAcceptError(const boost::system::error_code& error) {
  int code = error.value();
  return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

void startConnection(const std::shared_ptr<ServerState>& state, tcp::socket socket) {
  boost::system::error_code error;
  socket.set_option(tcp::no_delay(true), error);
  std::optional<std::uint64_t> id = state->tracker.Register(socket.native_handle());
  if (!id) return;  // shutting down: the socket closes here
  auto shared_socket = std::make_shared<tcp::socket>(std::move(socket));
  core::Status started = StartDetachedThread(
      [state, shared_socket, connection = *id] { ServeConnection(state, std::move(*shared_socket), connection); });
  if (!started) state->tracker.Release(*id);
}

void acceptLoop(const std::shared_ptr<ServerState>& state) {
  while (!state->stopping) {
    tcp::socket socket(state->io);
    boost::system::error_code error;
    state->acceptor->accept(socket, error);
    if (state->stopping) break;
    if (!error) {
      startConnection(state, std::move(socket));
    } else if (temporaryAcceptError(error)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

}  // namespace

HttpServer::HttpServer(Handler handler) : state_(std::make_shared<ServerState>(std::move(handler))) {}

HttpServer::~HttpServer() { Shutdown(std::chrono::steady_clock::now()); }

core::Result<int> HttpServer::Start(std::string_view host, int port) {
  std::string address = std::string(host) + ":" + std::to_string(port);
  if (state_->acceptor) return core::Error("listen tcp " + address + ": server already started");
  auto endpoint = resolveEndpoint(state_->io, host, port);
  if (!endpoint) return endpoint.error().Wrap("listen tcp " + address);
  state_->acceptor.emplace(state_->io);
  core::Status opened = openAcceptor(*state_->acceptor, *endpoint);
  if (!opened) {
    state_->acceptor.reset();
    return opened.error().Wrap("listen tcp " + endpoint->address().to_string() + ":" + std::to_string(port));
  }
  int bound = state_->acceptor->local_endpoint().port();
  state_->listener = std::thread([state = state_] { acceptLoop(state); });
  return bound;
}

bool HttpServer::Shutdown(std::chrono::steady_clock::time_point deadline) {
  state_->tracker.BeginShutdown();  // first: whoever sees the listener gone sees the shutdown too
  if (state_->acceptor && !state_->stopping.exchange(true)) {
    ::shutdown(state_->acceptor->native_handle(), SHUT_RDWR);  // wakes the blocked accept
    if (state_->listener.joinable()) state_->listener.join();
    boost::system::error_code error;
    state_->acceptor->close(error);
  }
  return state_->tracker.WaitIdle(deadline);
}

}  // namespace tovik::server::http
