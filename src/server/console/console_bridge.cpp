#include "server/console/console_bridge.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "server/console/console_count.h"
#include "server/console/console_session.h"
#include "server/error_status.h"
#include "server/http/async_websocket.h"

namespace tovik::server {

namespace {

// What a client may type before its session has joined the console's feed.
constexpr std::size_t kEarlyKeystrokeBytes = std::size_t{64} * 1024;

// One session: the socket, its feed subscription and the connection watch,
// shared by the socket's callbacks, the feed's sink and the watch.
class ConsoleLink : public std::enable_shared_from_this<ConsoleLink> {
 public:
  explicit ConsoleLink(ConsoleHub& hub) : hub_(hub) {}

  void SetSocket(std::shared_ptr<http::AsyncWebSocket> socket) { socket_ = std::move(socket); }
  http::AsyncWebSocket& socket() { return *socket_; }

  // Keeps the subscription and the watch for the session's life; false (and
  // nothing kept) when the session is already over. Keystrokes that came
  // before (the greeting goes out as the session joins the feed, so a quick
  // client may type before this) are typed now.
  bool Keep(ConsoleSubscription subscription, std::unique_ptr<libvirtclient::ConnectionWatch> watch) {
    {
      std::lock_guard lock(mutex_);
      if (!over_) {
        subscription_ = std::move(subscription);
        watch_ = std::move(watch);
        startTyping();
        return true;
      }
    }
    watch.reset();
    hub_.Leave(subscription);
    return false;
  }

  // A client's message (on the I/O thread): text is typed on the console,
  // once the session has its feed.
  void Typed(http::WebSocketMessage message) {
    if (!message.text) return;
    std::lock_guard lock(mutex_);
    if (over_) return;
    if (!subscription_) {
      // Held until the feed is there, up to a bound.
      if (early_bytes_ + message.data.size() > kEarlyKeystrokeBytes) return;
      early_bytes_ += message.data.size();
    }
    keystrokes_.push_back(std::move(message.data));
    if (subscription_) startTyping();
  }

  // The socket is over: the feed and the watch go, off the I/O thread.
  void Closed() {
    std::optional<ConsoleSubscription> subscription;
    std::unique_ptr<libvirtclient::ConnectionWatch> watch;
    {
      std::lock_guard lock(mutex_);
      over_ = true;
      subscription = std::move(subscription_);
      subscription_.reset();
      watch = std::move(watch_);
    }
    if (!subscription && !watch) return;
    std::shared_ptr<libvirtclient::ConnectionWatch> shared_watch(std::move(watch));
    socket_->Offload(
        [self = shared_from_this(), subscription = std::move(subscription), watch = std::move(shared_watch)]() mutable {
          watch.reset();
          if (subscription) self->hub_.Leave(*subscription);
        });
  }

 private:
  // The mutex held: a worker types what waits, unless one already does.
  void startTyping() {
    if (typing_ || keystrokes_.empty()) return;
    typing_ = true;
    socket_->Offload([self = shared_from_this()] { self->type(); });
  }

  // On a worker: the keystrokes that wait, one device write each, in order.
  void type() {
    for (;;) {
      std::string bytes;
      std::shared_ptr<ConsoleFeed> feed;
      {
        std::lock_guard lock(mutex_);
        if (keystrokes_.empty() || over_ || !subscription_) {
          keystrokes_.clear();
          typing_ = false;
          return;
        }
        bytes = std::move(keystrokes_.front());
        keystrokes_.pop_front();
        feed = subscription_->feed;
      }
      if (core::Status written = feed->Write(bytes); !written) {
        socket_->End("Error writing to PTY: " + written.error().message());
        std::lock_guard lock(mutex_);
        keystrokes_.clear();
        typing_ = false;
        return;
      }
    }
  }

  ConsoleHub& hub_;
  std::shared_ptr<http::AsyncWebSocket> socket_;
  ConsoleSessionCount counted_;
  std::mutex mutex_;
  std::optional<ConsoleSubscription> subscription_;
  std::unique_ptr<libvirtclient::ConnectionWatch> watch_;
  std::deque<std::string> keystrokes_;
  std::size_t early_bytes_ = 0;
  bool typing_ = false;
  bool over_ = false;
};

}  // namespace

core::Status StartConsoleBridge(libvirtclient::ClientInterface& client, ConsoleHub& hub, const std::string& uuid,
                                http::Request& request) {
  auto link = std::make_shared<ConsoleLink>(hub);
  http::AsyncWebSocketOptions options;
  options.send_backlog = kConsoleBacklogBytes;
  options.close_limit = kConsoleDrainLimit;
  auto socket = http::AsyncWebSocket::Accept(
      request,
      {.message = [link](http::WebSocketMessage message) { link->Typed(std::move(message)); },
       .closed = [link] { link->Closed(); }},
      options);
  if (!socket) return socket.error();
  link->SetSocket(*socket);
  std::weak_ptr<ConsoleLink> weak = link;
  // The console outlives the daemon, but a session must not go on as if the
  // VM were still managed: it ends when the connection is lost. The watch
  // comes first, so that a loss during the steps below is heard too (a loss
  // before it fails the path lookup).
  auto watch = client.WatchConnection([weak] {
    if (auto linked = weak.lock()) linked->socket().End(kConsoleConnectionLost);
  });
  auto path = client.GetVMSerialConsolePath(uuid);
  if (!path && IsHypervisorUnavailable(path.error())) {
    link->socket().End(kConsoleConnectionLost);
    return {};
  }
  if (!path) {
    link->socket().End("Error: " + path.error().message());
    return {};
  }
  auto subscription = hub.Join(
      *path,
      [weak](std::string_view message) {
        if (auto linked = weak.lock()) linked->socket().Send(message, true);
      },
      kConsoleGreeting);
  if (!subscription) {
    link->socket().End("Error opening PTY: " + subscription.error().message());
    return {};
  }
  link->Keep(std::move(*subscription), std::move(watch));
  return {};
}

}  // namespace tovik::server
