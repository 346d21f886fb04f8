#include "server/console/remote_console_bridge.h"

#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "server/console/console_bridge.h"
#include "server/console/utf8_pieces.h"
#include "server/error_status.h"

namespace tovik::server {

namespace {

constexpr std::size_t kRemoteReadSize = 4096;
constexpr std::size_t kRemoteMessageLimit = std::size_t{16} * 1024;

// The sending side of one remote console session: the output thread's
// messages and the reader's error line, one writer at a time. End sends a
// last message and the close frame, which ends the reader's blocked Read.
class RemoteSession {
 public:
  explicit RemoteSession(http::WebSocket& socket) : socket_(socket) {}

  void Send(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (!closed_ && !socket_.WriteText(text)) closed_ = true;
  }
  void End(std::string_view last) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    if (!last.empty()) (void)socket_.WriteText(last);
    (void)socket_.Close();
    closed_ = true;
  }

 private:
  http::WebSocket& socket_;
  std::mutex mutex_;
  bool closed_ = false;
};

void endRemoteWith(http::WebSocket& socket, const std::string& message) { RemoteSession(socket).End(message); }

// The console's output as text messages until the stream ends or fails.
void copyRemoteOutput(libvirtclient::ByteChannel& channel, RemoteSession& session) {
  Utf8Pieces text;
  char buffer[kRemoteReadSize];
  for (;;) {
    auto received = channel.Receive(buffer, sizeof buffer);
    if (!received || *received == 0) break;
    std::string piece = text.Take(std::string_view(buffer, *received));
    for (std::string_view part : SplitText(piece, kRemoteMessageLimit)) session.Send(part);
  }
  session.End("");
}

}  // namespace

void bridgeRemoteConsole(libvirtclient::ClientInterface& client, const std::string& uuid, http::WebSocket& socket) {
  auto details = client.GetVMDetails(uuid);
  if (!details && IsHypervisorUnavailable(details.error())) {
    return endRemoteWith(socket, std::string(kConsoleConnectionLost));
  }
  if (!details) return endRemoteWith(socket, "Error: " + details.error().message());
  auto channel = client.OpenConsole(details->Summary.Name);
  if (!channel) return endRemoteWith(socket, "Error opening console: " + channel.error().message());
  std::shared_ptr<libvirtclient::ByteChannel> console = std::move(*channel);
  RemoteSession session(socket);
  session.Send(kConsoleGreeting);
  {
    std::thread output([&console, &session] { copyRemoteOutput(*console, session); });
    {
      auto watch = client.WatchConnection([&session] { session.End(kConsoleConnectionLost); });
      for (;;) {
        auto message = socket.Read();
        if (!message) break;
        if (!message->text) continue;
        if (core::Status sent = console->Send(message->data.data(), message->data.size()); !sent) {
          session.Send("Error writing to console: " + sent.error().message());
          break;
        }
      }
    }
    console->Close();
    output.join();
  }
  session.End("");
}

}  // namespace tovik::server
