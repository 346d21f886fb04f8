#pragma once

// A TCP socket whose blocking reads and writes end at a deadline (poll, then
// a non-blocking recv or send), for the connection threads; its asynchronous
// operations are those of the socket, for WebSocket sessions. It is the next
// layer of Asio's SSL stream as well, so HTTPS gets the same deadlines.

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <sys/uio.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <span>
#include <utility>

namespace tovik::server::http {

using Clock = std::chrono::steady_clock;

// Up to this many pieces of a buffer sequence go out in one system call.
inline constexpr std::size_t kGatherParts = 16;

// The first non-empty pieces of a buffer sequence (at most kGatherParts),
// for a gathered write: a reply's status line, headers and body leave in
// one send rather than one small segment each.
template <typename ConstBuffers>
std::size_t GatherParts(const ConstBuffers& buffers, std::array<iovec, kGatherParts>& parts) {
  std::size_t count = 0;
  for (auto it = boost::asio::buffer_sequence_begin(buffers);
       it != boost::asio::buffer_sequence_end(buffers) && count < parts.size(); ++it) {
    boost::asio::const_buffer buffer(*it);
    if (buffer.size() > 0) parts[count++] = iovec{const_cast<void*>(buffer.data()), buffer.size()};
  }
  return count;
}

class DeadlineSocket {
 public:
  using executor_type = boost::asio::ip::tcp::socket::executor_type;
  using lowest_layer_type = DeadlineSocket;

  explicit DeadlineSocket(boost::asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
  DeadlineSocket(DeadlineSocket&&) = default;
  DeadlineSocket& operator=(DeadlineSocket&&) = default;

  executor_type get_executor() { return socket_.get_executor(); }
  lowest_layer_type& lowest_layer() { return *this; }
  boost::asio::ip::tcp::socket& socket() { return socket_; }

  // Blocking calls fail with "timed out" once the deadline has passed.
  void SetDeadline(Clock::time_point deadline) { deadline_ = deadline; }
  void ClearDeadline() { deadline_ = Clock::time_point::max(); }
  // Waits until the socket is readable; false at the deadline or on error.
  bool WaitReadable(Clock::time_point deadline);

  std::size_t ReadSome(void* data, std::size_t size, boost::beast::error_code& error);
  std::size_t WriteSome(const void* data, std::size_t size, boost::beast::error_code& error);
  // Writes from the pieces in order, as much as the socket takes at once.
  std::size_t WriteSomeGathered(std::span<const iovec> parts, boost::beast::error_code& error);

  template <typename MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, boost::beast::error_code& error) {
    boost::asio::mutable_buffer first = firstBuffer<boost::asio::mutable_buffer>(buffers);
    return ReadSome(first.data(), first.size(), error);
  }
  template <typename MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    boost::beast::error_code error;
    std::size_t bytes = read_some(buffers, error);
    if (error) throw boost::system::system_error(error);
    return bytes;
  }
  template <typename ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, boost::beast::error_code& error) {
    std::array<iovec, kGatherParts> parts;
    const std::size_t count = GatherParts(buffers, parts);
    return WriteSomeGathered(std::span<const iovec>(parts.data(), count), error);
  }
  template <typename ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    boost::beast::error_code error;
    std::size_t bytes = write_some(buffers, error);
    if (error) throw boost::system::system_error(error);
    return bytes;
  }

  template <typename MutableBuffers, typename Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return socket_.async_read_some(buffers, std::forward<Token>(token));
  }
  template <typename ConstBuffers, typename Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return socket_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  template <typename Buffer, typename Buffers>
  static Buffer firstBuffer(const Buffers& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      Buffer buffer(*it);
      if (buffer.size() > 0) return buffer;
    }
    return Buffer();
  }

  // Waits for the events until the deadline: 0 ready, else the error.
  boost::beast::error_code waitFor(short events);

  boost::asio::ip::tcp::socket socket_;
  Clock::time_point deadline_ = Clock::time_point::max();
};

// Shuts both directions down and closes (any thread of the owner).
void CloseSocket(DeadlineSocket& socket);

// Beast's customisation points: WebSocket closing and timeouts.
void beast_close_socket(DeadlineSocket& socket);
void teardown(boost::beast::role_type role, DeadlineSocket& socket, boost::beast::error_code& error);

template <typename Handler>
void async_teardown(boost::beast::role_type role, DeadlineSocket& socket, Handler&& handler) {
  boost::beast::websocket::async_teardown(role, socket.socket(), std::forward<Handler>(handler));
}

}  // namespace tovik::server::http
