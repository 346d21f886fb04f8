#include "server/console/remote_console_bridge.h"

#include <chrono>
#include <memory>
#include <thread>

#include "server/console/console_bridge.h"
#include "server/console/console_session.h"
#include "server/console/utf8_pieces.h"
#include "server/error_status.h"

namespace tovik::server {

namespace {

constexpr std::chrono::seconds kRemoteCloseAnswerLimit{5};
constexpr std::size_t kRemoteReadSize = 4096;
constexpr std::size_t kRemoteMessageLimit = std::size_t{16} * 1024;

void endRemoteWith(http::WebSocket& socket, const std::string& message) {
  (void)socket.WriteText(message);
  closeWebSocket(socket, kRemoteCloseAnswerLimit);
}

// The console's output as text messages until the stream ends or fails.
void copyRemoteOutput(libvirtclient::ByteChannel& channel, ConsoleSession& session) {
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
  {
    ConsoleSession session(socket);
    session.Send(kConsoleGreeting);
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
  }  // the session sends what it still holds
  closeWebSocket(socket, kRemoteCloseAnswerLimit);
}

}  // namespace tovik::server
