#include "server/console/remote_console_bridge.h"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "server/console/console_bridge.h"
#include "server/console/console_count.h"
#include "server/console/console_feed.h"
#include "server/console/console_session.h"
#include "server/console/utf8_pieces.h"
#include "server/error_status.h"
#include "server/http/async_websocket.h"

namespace tovik::server {

namespace {

// One remote session: the socket, the console stream and the connection
// watch, shared by the socket's callbacks, the stream's callbacks and the
// watch.
class RemoteConsoleLink : public std::enable_shared_from_this<RemoteConsoleLink> {
 public:
  void SetSocket(std::shared_ptr<http::AsyncWebSocket> socket) { socket_ = std::move(socket); }
  http::AsyncWebSocket& socket() { return *socket_; }

  // Keeps the console and the watch for the session's life; when the session
  // is already over both go now (on this thread).
  void Keep(std::unique_ptr<libvirtclient::AsyncConsole> console,
            std::unique_ptr<libvirtclient::ConnectionWatch> watch) {
    {
      std::lock_guard lock(mutex_);
      if (!over_) {
        console_ = std::move(console);
        watch_ = std::move(watch);
        return;
      }
    }
    watch.reset();
    console->Close();
  }

  // The stream's output (on the event loop's thread, one call at a time):
  // valid UTF-8 text in messages of at most kConsoleChunkBytes.
  void Output(std::string_view bytes) {
    const std::string text = pieces_.Take(bytes);
    for (std::string_view piece : SplitText(text, kConsoleChunkBytes)) socket_->Send(piece, true);
  }

  // The stream ended: the domain stopped (the session closes), the
  // connection went (the same last message as the local console) or the
  // stream failed.
  void Ended(const std::optional<core::Error>& failure) {
    if (!failure) return socket_->End("");
    if (IsHypervisorUnavailable(*failure)) return socket_->End(kConsoleConnectionLost);
    socket_->End("Error reading from console: " + failure->message());
  }

  // A client's message (on the I/O thread): text is typed on the console.
  void Typed(http::WebSocketMessage message) {
    if (!message.text) return;
    std::lock_guard lock(mutex_);
    if (over_ || !console_) return;
    keystrokes_.push_back(std::move(message.data));
    if (typing_) return;
    typing_ = true;
    socket_->Offload([self = shared_from_this()] { self->type(); });
  }

  // The socket is over: the stream and the watch go, off the I/O thread
  // (aborting the stream waits for the host's answer).
  void Closed() {
    std::shared_ptr<libvirtclient::AsyncConsole> console;
    std::shared_ptr<libvirtclient::ConnectionWatch> watch;
    {
      std::lock_guard lock(mutex_);
      over_ = true;
      console = std::move(console_);
      watch = std::move(watch_);
    }
    if (!console && !watch) return;
    socket_->Offload([console = std::move(console), watch = std::move(watch)]() mutable {
      watch.reset();
      if (console) console->Close();
    });
  }

 private:
  // On a worker: the keystrokes that wait, one send each, in order.
  void type() {
    for (;;) {
      std::string bytes;
      std::shared_ptr<libvirtclient::AsyncConsole> console;
      {
        std::lock_guard lock(mutex_);
        if (keystrokes_.empty() || over_ || !console_) {
          keystrokes_.clear();
          typing_ = false;
          return;
        }
        bytes = std::move(keystrokes_.front());
        keystrokes_.pop_front();
        console = console_;
      }
      if (core::Status sent = console->Send(bytes); !sent) {
        socket_->End("Error writing to console: " + sent.error().message());
        std::lock_guard lock(mutex_);
        keystrokes_.clear();
        typing_ = false;
        return;
      }
    }
  }

  std::shared_ptr<http::AsyncWebSocket> socket_;
  ConsoleSessionCount counted_;
  Utf8Pieces pieces_;  // the event loop's thread only
  std::mutex mutex_;   // guards the fields below
  std::shared_ptr<libvirtclient::AsyncConsole> console_;
  std::unique_ptr<libvirtclient::ConnectionWatch> watch_;
  std::deque<std::string> keystrokes_;
  bool typing_ = false;
  bool over_ = false;
};

}  // namespace

core::Status StartRemoteConsoleBridge(libvirtclient::ClientInterface& client, const std::string& uuid,
                                      http::Request& request) {
  auto link = std::make_shared<RemoteConsoleLink>();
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
  std::weak_ptr<RemoteConsoleLink> weak = link;
  // First, so that a loss during the steps below is heard too.
  auto watch = client.WatchConnection([weak] {
    if (auto linked = weak.lock()) linked->socket().End(kConsoleConnectionLost);
  });
  auto details = client.GetVMDetails(uuid);
  if (!details && IsHypervisorUnavailable(details.error())) {
    link->socket().End(kConsoleConnectionLost);
    return {};
  }
  if (!details) {
    link->socket().End("Error: " + details.error().message());
    return {};
  }
  auto console = client.OpenAsyncConsole(details->Summary.Name);
  if (!console) {
    link->socket().End("Error opening console: " + console.error().message());
    return {};
  }
  link->socket().Send(kConsoleGreeting, true);
  core::Status started = (*console)->Start({
      .output =
          [weak](std::string_view bytes) {
            if (auto linked = weak.lock()) linked->Output(bytes);
          },
      .ended =
          [weak](const std::optional<core::Error>& failure) {
            if (auto linked = weak.lock()) linked->Ended(failure);
          },
  });
  if (!started) {
    (*console)->Close();
    link->socket().End("Error opening console: " + started.error().message());
    return {};
  }
  link->Keep(std::move(*console), std::move(watch));
  return {};
}

}  // namespace tovik::server
