/*
 * Gives a TCP socket blocking reads and writes with a time limit. Each call first tries a
 * non-blocking recv or sendmsg and waits in poll only when that would block, so the deadline
 * matters only while waiting.
 */
#include "server/http/deadline_socket.h"

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/error.hpp>

#include <cerrno>

namespace tovik::server::http {

namespace {

// Gives poll its timeout: -1 waits without limit, 0 only checks. Rounding up turns 0.4 ms left
// into 1, not 0, so the wait does not end early; the upper bound keeps the value within an int.
int millisUntil(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left);
}

boost::beast::error_code systemError(int code) { return {code, boost::system::system_category()}; }

}  // namespace

boost::beast::error_code DeadlineSocket::waitFor(short events) {
  for (;;) {
    pollfd wanted{socket_.native_handle(), events, 0};
    int timeout = millisUntil(deadline_);
    int ready = ::poll(&wanted, 1, timeout);
    // Errors and hang-ups count as ready too; the recv or sendmsg that follows reports them.
    if (ready > 0) return {};
    if (ready == 0) return boost::asio::error::timed_out;
    // After a signal the loop works out the remaining time again from the fixed deadline, so
    // interruptions do not extend the wait.
    if (errno != EINTR) return systemError(errno);
  }
}

bool DeadlineSocket::WaitReadable(Clock::time_point deadline) {
  Clock::time_point saved = std::exchange(deadline_, deadline);
  boost::beast::error_code error = waitFor(POLLIN);
  deadline_ = saved;
  return !error;
}

std::size_t DeadlineSocket::ReadSome(void* data, std::size_t size, boost::beast::error_code& error) {
  error = {};
  if (size == 0) return 0;
  for (;;) {
    ssize_t got = ::recv(socket_.native_handle(), data, size, MSG_DONTWAIT);
    if (got > 0) return static_cast<std::size_t>(got);
    // Zero bytes means the peer has finished sending; an empty buffer, which would also give zero,
    // was handled above.
    if (got == 0) {
      error = boost::asio::error::eof;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      error = systemError(errno);
      return 0;
    }
    error = waitFor(POLLIN);
    if (error) return 0;
  }
}

std::size_t DeadlineSocket::WriteSome(const void* data, std::size_t size, boost::beast::error_code& error) {
  const iovec part{const_cast<void*>(data), size};
  return WriteSomeGathered(std::span<const iovec>(&part, 1), error);
}

std::size_t DeadlineSocket::WriteSomeGathered(std::span<const iovec> parts, boost::beast::error_code& error) {
  error = {};
  std::size_t size = 0;
  for (const iovec& part : parts) size += part.iov_len;
  if (size == 0) return 0;
  msghdr message{};
  message.msg_iov = const_cast<iovec*>(parts.data());
  message.msg_iovlen = parts.size();
  for (;;) {
    // MSG_NOSIGNAL makes a write to a closed connection return EPIPE, where SIGPIPE could end the
    // process. The count may be less than the total, and the caller sends the rest.
    ssize_t sent = ::sendmsg(socket_.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<std::size_t>(sent);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      error = systemError(errno);
      return 0;
    }
    error = waitFor(POLLOUT);
    if (error) return 0;
  }
}

void CloseSocket(DeadlineSocket& socket) {
  // Shutdown fails if the peer is already gone, and the close has to follow regardless.
  boost::beast::error_code ignored;
  socket.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  socket.socket().close(ignored);
}

void beast_close_socket(DeadlineSocket& socket) { CloseSocket(socket); }

void teardown(boost::beast::role_type role, DeadlineSocket& socket, boost::beast::error_code& error) {
  boost::beast::websocket::teardown(role, socket.socket(), error);
}

}  // namespace tovik::server::http
