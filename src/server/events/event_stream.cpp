/*
 * Runs one client's event stream as a blocking loop on the calling thread. Each round takes the
 * waiting frames from the hub, writes them as one batch, then polls the subscription's wake
 * descriptor and the client's socket until the next keep-alive is due. Every way out of the loop
 * leads to the same unsubscribe and close.
 */
#include "server/events/event_stream.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace tovik::server::events {

namespace {

using Clock = std::chrono::steady_clock;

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

enum class ClientSide { kQuiet, kSent, kGone };

// What the client did since the last look: nothing, sent bytes (read and
// dropped: a stream takes no input), or closed its side.
ClientSide drainClient(int fd, std::size_t& received) {
  char sink[4096];
  for (;;) {
    ssize_t got = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (got == 0) return ClientSide::kGone;
    if (got < 0) {
      if (errno == EINTR) continue;
      // An empty socket ends the drain; MSG_DONTWAIT keeps recv from blocking there.
      return errno == EAGAIN || errno == EWOULDBLOCK ? ClientSide::kSent : ClientSide::kGone;
    }
    received += static_cast<std::size_t>(got);
    // The count runs over the whole stream, not one call: 65536 bytes in total pass, one more ends
    // it.
    if (received > kReadAllowance) return ClientSide::kGone;
  }
}

int millisUntil(Clock::time_point when) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
  // A due time already past gives 0, so poll returns at once; the cap of an hour (3,600,000 ms)
  // keeps the value within int.
  return static_cast<int>(std::clamp<long long>(left, 0, 60LL * 60 * 1000));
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

void RunEventStream(EventHub& hub, const std::shared_ptr<Subscription>& subscription, http::StreamSocket& socket,
                    int http_version, const StreamTiming& timing) {
  bool open = socket.Write(StreamHead(http_version), timing.write_limit);
  Clock::time_point keep_alive_due = Clock::now() + timing.keep_alive;
  std::size_t received = 0;
  while (open) {
    bool ended = false;
    std::vector<FramePtr> frames = hub.Take(*subscription, ended);
    if (!frames.empty()) {
      std::string batch;
      for (const FramePtr& frame : frames) batch += frame->text;
      open = socket.Write(batch, timing.write_limit);
      keep_alive_due = Clock::now() + timing.keep_alive;
    }
    // Checked after the write so that the last frames of an ended subscription, such as
    // "overflow", still go out.
    if (!open || ended) break;
    pollfd watched[2] = {{subscription->wake_fd(), POLLIN, 0}, {socket.fd(), POLLIN | POLLRDHUP, 0}};
    int ready = ::poll(watched, 2, millisUntil(keep_alive_due));
    if (ready < 0 && errno != EINTR) break;
    short client = watched[1].revents;
    if (client & (POLLERR | POLLHUP | POLLNVAL | POLLRDHUP)) break;
    if ((client & POLLIN) && drainClient(socket.fd(), received) == ClientSide::kGone) break;
    if (Clock::now() >= keep_alive_due) {
      open = socket.Write(kKeepAlive, timing.write_limit);
      keep_alive_due = Clock::now() + timing.keep_alive;
    }
  }
  hub.Unsubscribe(subscription);
  socket.Close();
}

}  // namespace tovik::server::events
