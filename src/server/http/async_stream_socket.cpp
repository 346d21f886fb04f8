#include "server/http/async_stream_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cerrno>

#include "server/http/transport.h"

namespace tovik::server::http {

namespace asio = boost::asio;
namespace beast = boost::beast;

struct AsyncStreamSocket::Impl : std::enable_shared_from_this<AsyncStreamSocket::Impl> {
  Impl(std::shared_ptr<TakenStream> stream, int watched_fd)
      : taken(std::move(stream)),
        watched(taken->runner->io(), ::dup(watched_fd)),
        write_timer(taken->runner->io()),
        delay_timer(taken->runner->io()) {}

  DeadlineSocket& lowest() { return taken->tls ? taken->tls->next_layer() : *taken->plain; }

  std::shared_ptr<TakenStream> taken;
  asio::posix::stream_descriptor watched;  // a duplicate: closing it leaves the owner's
  asio::steady_timer write_timer;
  asio::steady_timer delay_timer;
  std::string writing;            // the data of the write in flight
  std::array<char, 4096> sink{};  // what the client sends (TLS reads land here)
  bool closed = false;
};

AsyncStreamSocket::AsyncStreamSocket(std::shared_ptr<TakenStream> taken, int watched)
    : impl_(std::make_shared<Impl>(std::move(taken), watched)) {}

AsyncStreamSocket::~AsyncStreamSocket() {
  // The last operations may still hold the state; the socket ends now.
  Close();
}

void AsyncStreamSocket::Post(std::function<void()> work) { asio::post(impl_->taken->runner->io(), std::move(work)); }

void AsyncStreamSocket::Write(std::string data, std::chrono::milliseconds limit, std::function<void(bool)> done) {
  auto impl = impl_;
  if (impl->closed) return Post([done = std::move(done)] { done(false); });
  impl->writing = std::move(data);
  impl->write_timer.expires_after(limit);
  impl->write_timer.async_wait([impl](const beast::error_code& error) {
    if (!error) CloseSocket(impl->lowest());  // too slow: the write ends with an error
  });
  auto finished = [impl, done = std::move(done)](const beast::error_code& error, std::size_t) {
    impl->write_timer.cancel();
    done(!error && !impl->closed);
  };
  auto buffer = asio::buffer(impl->writing.data(), impl->writing.size());
  if (impl->taken->tls) {
    asio::async_write(*impl->taken->tls, buffer, std::move(finished));
  } else {
    asio::async_write(impl->taken->plain->socket(), buffer, std::move(finished));
  }
}

void AsyncStreamSocket::ReadSome(std::function<void(std::size_t)> done) {
  auto impl = impl_;
  if (impl->closed) return Post([done = std::move(done)] { done(0); });
  if (impl->taken->tls) {
    impl->taken->tls->async_read_some(asio::buffer(impl->sink),
                                      [impl, done = std::move(done)](const beast::error_code& error, std::size_t got) {
                                        done(error || impl->closed ? 0 : got);
                                      });
    return;
  }
  impl->taken->plain->socket().async_wait(
      asio::socket_base::wait_read, [impl, done = std::move(done)](const beast::error_code& error) {
        if (error || impl->closed) return done(0);
        ssize_t got = 0;
        do {
          got = ::recv(impl->lowest().socket().native_handle(), impl->sink.data(), impl->sink.size(), MSG_DONTWAIT);
        } while (got < 0 && errno == EINTR);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) got = 1;  // woken without data: still open
        done(got > 0 ? static_cast<std::size_t>(got) : 0);
      });
}

void AsyncStreamSocket::WaitWatched(std::function<void()> done) {
  auto impl = impl_;
  impl->watched.async_wait(asio::posix::descriptor_base::wait_read,
                           [impl, done = std::move(done)](const beast::error_code& error) {
                             if (!error && !impl->closed) done();
                           });
}

void AsyncStreamSocket::After(std::chrono::milliseconds delay, std::function<void()> done) {
  auto impl = impl_;
  impl->delay_timer.expires_after(delay);
  impl->delay_timer.async_wait([impl, done = std::move(done)](const beast::error_code& error) {
    if (!error && !impl->closed) done();
  });
}

void AsyncStreamSocket::Close() {
  auto impl = impl_;
  if (impl->closed) return;
  impl->closed = true;
  beast::error_code ignored;
  impl->write_timer.cancel();
  impl->delay_timer.cancel();
  impl->watched.close(ignored);
  try {
    CloseSocket(impl->lowest());
  } catch (...) {
    // Closing cannot fail in a way that matters now.
  }
}

bool AsyncStreamSocket::closed() const { return impl_->closed; }

}  // namespace tovik::server::http
