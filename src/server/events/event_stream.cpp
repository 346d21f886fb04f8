#include "server/events/event_stream.h"

#include <ctime>
#include <utility>
#include <vector>

#include "server/http/async_stream_socket.h"

namespace tovik::server::events {

namespace {

constexpr std::string_view kKeepAlive = ": keep-alive\n\n";
constexpr std::size_t kReadAllowance =
    std::size_t{64} * 1024;  // bytes a client may send on the stream before it is cut

std::string httpDate() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[64];
  std::size_t length = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return std::string(text, length);
}

}  // namespace

// No Content-Length is sent, so the body lasts until the close; "retry" after the blank line is
// already its first event-stream field and asks for 3 seconds between reconnects.
std::string StreamHead(int http_version) {
  std::string head = http_version == 10 ? "HTTP/1.0 200 OK\r\n" : "HTTP/1.1 200 OK\r\n";
  head +=
      "Content-Type: text/event-stream\r\n"
      "Cache-Control: no-cache\r\n"
      "X-Accel-Buffering: no\r\n"
      "Connection: close\r\n"
      "Date: " +
      httpDate() + "\r\n\r\nretry: 3000\n\n";
  return head;
}

namespace {

// One open stream: its state lives in the completions on the I/O thread.
// At most one write is in flight; frames that arrive meanwhile go in the next.
class EventStream : public std::enable_shared_from_this<EventStream> {
 public:
  EventStream(std::shared_ptr<EventHub> hub, std::shared_ptr<Subscription> subscription,
              std::shared_ptr<http::TakenStream> taken, const StreamTiming& timing)
      : hub_(std::move(hub)),
        subscription_(std::move(subscription)),
        socket_(std::move(taken), subscription_->wake_fd()),
        timing_(timing) {}

  void Start(std::string head) {
    socket_.Post([self = shared_from_this(), head = std::move(head)]() mutable {
      self->watchClient();
      self->write(std::move(head));
    });
  }

 private:
  // Frames waiting go out; else the stream waits for frames, the keep-alive
  // time or the client.
  void pump() {
    if (writing_ || socket_.closed()) return;
    bool ended = false;
    std::vector<FramePtr> frames = hub_->Take(*subscription_, ended);
    if (!frames.empty()) {
      std::string batch;
      for (const FramePtr& frame : frames) batch += frame->text;
      return write(std::move(batch), ended);
    }
    if (ended) return end();
    if (!waiting_) {
      waiting_ = true;
      socket_.WaitWatched([self = shared_from_this()] {
        self->waiting_ = false;
        self->pump();
      });
    }
    socket_.After(timing_.keep_alive, [self = shared_from_this()] {
      if (!self->writing_) self->write(std::string(kKeepAlive));
    });
  }

  void write(std::string data, bool last = false) {
    writing_ = true;
    socket_.Write(std::move(data), timing_.write_limit, [self = shared_from_this(), last](bool taken) {
      self->writing_ = false;
      if (!taken || last) return self->end();
      self->pump();
    });
  }

  // The client may only close; a client that sends more than a little is cut.
  void watchClient() {
    socket_.ReadSome([self = shared_from_this()](std::size_t got) {
      self->received_ += got;
      if (got == 0 || self->received_ > kReadAllowance) return self->end();
      self->watchClient();
    });
  }

  void end() {
    if (socket_.closed()) return;
    socket_.Close();
    hub_->Unsubscribe(subscription_);
  }

  std::shared_ptr<EventHub> hub_;
  std::shared_ptr<Subscription> subscription_;
  http::AsyncStreamSocket socket_;
  StreamTiming timing_;
  bool writing_ = false;
  bool waiting_ = false;  // for the subscription's wake descriptor
  std::size_t received_ = 0;
};

}  // namespace

void StartEventStream(const std::shared_ptr<EventHub>& hub, const std::shared_ptr<Subscription>& subscription,
                      std::shared_ptr<http::TakenStream> taken, int http_version, const StreamTiming& timing) {
  auto stream = std::make_shared<EventStream>(hub, subscription, std::move(taken), timing);
  stream->Start(StreamHead(http_version));
}

}  // namespace tovik::server::events
