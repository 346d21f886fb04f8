#include "server/display/display_bridge.h"

#include <unistd.h>

#include <memory>

#include "server/console/console_session.h"
#include "server/http/async_websocket.h"

namespace tovik::server {

namespace {

// One viewer: its socket and its display descriptor, touched on the I/O
// thread only.
class DisplayLink : public std::enable_shared_from_this<DisplayLink> {
 public:
  void Start(std::shared_ptr<http::AsyncWebSocket> socket, int display) {
    socket_ = std::move(socket);
    display_ = std::make_unique<http::AsyncDescriptor>(*socket_, display);
    if (over_) return display_->Close();
    copyScreen();
  }

  // The client's binary messages go to the display; a failed write ends the
  // session.
  void Input(http::WebSocketMessage message) {
    if (message.text || !display_ || over_) return;
    display_->Write(std::move(message.data), [self = shared_from_this()](bool written) {
      if (!written && !self->over_) self->socket_->End("");
    });
  }

  void Closed() {
    over_ = true;
    if (display_) display_->Close();
  }

 private:
  // The display's output to the client; at its end (the VM stopped) or a
  // read failure the session closes.
  void copyScreen() {
    display_->ReadSome(kDisplayChunkBytes, [self = shared_from_this()](std::string_view bytes) {
      if (self->over_) return;
      if (bytes.empty()) return self->socket_->End("");
      self->socket_->Send(bytes, false);
      self->copyScreen();
    });
  }

  std::shared_ptr<http::AsyncWebSocket> socket_;
  std::unique_ptr<http::AsyncDescriptor> display_;
  bool over_ = false;
};

}  // namespace

core::Status StartDisplayBridge(core::UniqueFd display, http::Request& request) {
  auto link = std::make_shared<DisplayLink>();
  http::AsyncWebSocketOptions options;
  options.send_backlog = kConsoleBacklogBytes;
  options.close_limit = kConsoleDrainLimit;
  auto socket = http::AsyncWebSocket::Accept(
      request,
      {.message = [link](http::WebSocketMessage message) { link->Input(std::move(message)); },
       .closed = [link] { link->Closed(); }},
      options);
  if (!socket) return socket.error();
  int descriptor = ::dup(display.get());
  if (descriptor < 0) {
    (*socket)->Abort();
    return {};
  }
  // Queued behind the handshake on the I/O thread, so before any message.
  (*socket)->Post([link, socket = *socket, descriptor] { link->Start(socket, descriptor); });
  return {};
}

}  // namespace tovik::server
