#include "server/http/async_websocket.h"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "server/http/transport.h"
#include "server/http/websocket_stream.h"

namespace tovik::server::http {

namespace asio = boost::asio;
namespace beast = boost::beast;

// Everything but the send queue is touched on the I/O thread only.
struct AsyncWebSocket::Impl : std::enable_shared_from_this<AsyncWebSocket::Impl> {
  struct Outgoing {
    bool text = true;
    std::string data;
  };

  Impl(const std::shared_ptr<TakenStream>& taken, AsyncWebSocketEvents callbacks, const AsyncWebSocketOptions& settings)
      : runner(taken->runner),
        offload(taken->offload),
        events(std::move(callbacks)),
        options(settings),
        close_timer(runner->io()) {}

  std::shared_ptr<IoRunner> runner;
  std::function<void(std::function<void()>)> offload;
  std::unique_ptr<WebSocketStream> stream;
  AsyncWebSocketEvents events;
  AsyncWebSocketOptions options;
  beast::flat_buffer read_buffer;
  asio::steady_timer close_timer;
  Outgoing current;  // the message being written
  bool accepted = false;
  bool writing = false;
  bool close_sent = false;
  bool over = false;

  std::mutex mutex;  // guards the queue and the flags below
  std::deque<Outgoing> queue;
  std::size_t queued_bytes = 0;
  bool ending = false;
  bool broken = false;

  void post(std::function<void()> work) { asio::post(runner->io(), std::move(work)); }

  // Queues a message (the mutex held); false when nothing more goes out. A
  // peer that falls more than the backlog behind is cut.
  bool queueLocked(std::string_view data, bool text) {
    if (broken || ending) return false;
    if (queued_bytes + data.size() > options.send_backlog) {
      broken = true;
      queue.clear();
      queued_bytes = 0;
      post([self = shared_from_this()] { self->cut(); });
      return false;
    }
    queue.push_back(Outgoing{.text = text, .data = std::string(data)});
    queued_bytes += data.size();
    return true;
  }

  void start(const std::string& raw) {
    stream->AsyncAccept(raw, [self = shared_from_this()](beast::error_code error) {  // Beast copies raw
      if (error) return self->finish();
      self->accepted = true;
      self->read();
      self->flush();
    });
  }

  void read() {
    stream->AsyncRead(read_buffer, [self = shared_from_this()](beast::error_code error, std::size_t size, bool text) {
      if (error || self->over) return self->finish();
      WebSocketMessage message{.text = text, .data = beast::buffers_to_string(self->read_buffer.data())};
      self->read_buffer.consume(size);
      if (self->events.message) self->events.message(std::move(message));
      self->read();
    });
  }

  // The next queued message, or the close frame once the queue is drained
  // after End.
  void flush() {
    if (!accepted || writing || close_sent || over) return;
    {
      std::lock_guard lock(mutex);
      if (queue.empty()) {
        if (!ending || broken) return;
        close_sent = true;
      } else {
        current = std::move(queue.front());
        queue.pop_front();
        queued_bytes -= current.data.size();
      }
    }
    if (close_sent) return sendClose();
    writing = true;
    stream->AsyncWrite(current.data, current.text, [self = shared_from_this()](beast::error_code error) {
      self->writing = false;
      self->current = Outgoing();
      if (error) return self->cut();
      self->flush();
    });
  }

  // The close frame; the peer's answer ends the reading side. A peer that
  // does not answer within the limit is cut.
  void sendClose() {
    close_timer.expires_after(options.close_limit);
    close_timer.async_wait([self = shared_from_this()](beast::error_code error) {
      if (!error) self->cut();
    });
    stream->AsyncClose([self = shared_from_this()](beast::error_code error) {
      if (error) self->cut();
    });
  }

  void cut() {
    if (stream) stream->CloseSocket();
    if (!accepted) finish();
  }

  // Once: the socket closed, the owner told, its callbacks dropped (they may
  // hold the owner, which holds this session).
  void finish() {
    if (over) return;
    over = true;
    close_timer.cancel();
    if (stream) stream->CloseSocket();
    {
      std::lock_guard lock(mutex);
      broken = true;
      queue.clear();
      queued_bytes = 0;
    }
    AsyncWebSocketEvents ended = std::move(events);
    events = {};
    if (ended.closed) ended.closed();
  }
};

AsyncWebSocket::AsyncWebSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

core::Result<std::shared_ptr<AsyncWebSocket>> AsyncWebSocket::Accept(Request& request, AsyncWebSocketEvents events,
                                                                     const AsyncWebSocketOptions& options) {
  std::string problem = WebSocketHandshakeProblem(request);
  if (!problem.empty()) return core::Error(problem);
  std::shared_ptr<TakenStream> taken = request.connection() ? request.connection()->TakeOverStream() : nullptr;
  if (!taken) return core::Error("websocket: the request has no connection to take over");
  if (!taken->offload) {
    taken->offload = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
  }
  auto impl = std::make_shared<Impl>(taken, std::move(events), options);
  if (taken->tls) {
    impl->stream = MakeTlsWebSocketStream(std::move(*taken->tls), options.socket);
  } else {
    impl->stream = MakePlainWebSocketStream(std::move(*taken->plain), options.socket);
  }
  std::string raw = OpeningHandshakeText(request) + taken->unread;
  impl->post([impl, raw = std::move(raw)] { impl->start(raw); });
  return std::make_shared<AsyncWebSocket>(impl);
}

void AsyncWebSocket::Send(std::string_view data, bool text) {
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->queueLocked(data, text)) return;
  }
  impl_->post([impl = impl_] { impl->flush(); });
}

// The last message and the end in one step: a Send from another thread comes
// before both or is dropped, never between them.
void AsyncWebSocket::End(std::string_view last) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->ending) return;
    if (!last.empty() && !impl_->queueLocked(last, true)) return;
    impl_->ending = true;
  }
  impl_->post([impl = impl_] { impl->flush(); });
}

void AsyncWebSocket::Abort() {
  impl_->post([impl = impl_] { impl->cut(); });
}

void AsyncWebSocket::Offload(std::function<void()> work) { impl_->offload(std::move(work)); }

void AsyncWebSocket::Post(std::function<void()> work) { impl_->post(std::move(work)); }

struct AsyncDescriptor::Impl : std::enable_shared_from_this<AsyncDescriptor::Impl> {
  Impl(asio::io_context& io, int fd) : descriptor(io, fd) {}

  struct Pending {
    std::string data;
    std::function<void(bool)> done;
  };

  void writeNext() {
    if (writing || writes.empty()) return;
    writing = true;
    asio::async_write(descriptor, asio::buffer(writes.front().data),
                      [self = shared_from_this()](const beast::error_code& error, std::size_t) {
                        Pending written = std::move(self->writes.front());
                        self->writes.pop_front();
                        self->writing = false;
                        if (written.done) written.done(!error);
                        if (error) {
                          self->writes.clear();
                          return;
                        }
                        self->writeNext();
                      });
  }

  asio::posix::stream_descriptor descriptor;
  std::string chunk;
  std::deque<Pending> writes;
  bool writing = false;
};

AsyncDescriptor::AsyncDescriptor(AsyncWebSocket& session, int fd)
    : impl_(std::make_shared<Impl>(session.impl_->runner->io(), fd)) {}

AsyncDescriptor::~AsyncDescriptor() { Close(); }

void AsyncDescriptor::ReadSome(std::size_t most, std::function<void(std::string_view bytes)> done) {
  impl_->chunk.resize(most);
  impl_->descriptor.async_read_some(asio::buffer(impl_->chunk), [impl = impl_, done = std::move(done)](
                                                                    const beast::error_code& error, std::size_t got) {
    done(error ? std::string_view() : std::string_view(impl->chunk.data(), got));
  });
}

void AsyncDescriptor::Write(std::string data, std::function<void(bool)> done) {
  impl_->writes.push_back(Impl::Pending{.data = std::move(data), .done = std::move(done)});
  impl_->writeNext();
}

void AsyncDescriptor::Close() {
  beast::error_code ignored;
  impl_->descriptor.close(ignored);
}

}  // namespace tovik::server::http
