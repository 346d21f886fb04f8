#include "server/console/console_bridge.h"

#include <chrono>

#include "server/console/console_session.h"
#include "server/error_status.h"

namespace tovik::server {

namespace {

constexpr std::chrono::seconds kCloseAnswerLimit{5};

// The client's text messages go to the console; other kinds are dropped.
// Ends when the client is gone or a write fails.
void copyKeystrokes(http::WebSocket& socket, ConsoleFeed& feed, ConsoleSession& session) {
  for (;;) {
    auto message = socket.Read();
    if (!message) return;
    if (!message->text) continue;
    if (core::Status written = feed.Write(message->data); !written) {
      session.Send("Error writing to PTY: " + written.error().message());
      return;
    }
  }
}

void endWith(http::WebSocket& socket, const std::string& message) {
  (void)socket.WriteText(message);
  closeWebSocket(socket, kCloseAnswerLimit);
}

}  // namespace

void bridgeConsole(libvirtclient::ClientInterface& client, ConsoleHub& hub, const std::string& uuid,
                   http::WebSocket& socket) {
  auto path = client.GetVMSerialConsolePath(uuid);
  if (!path && IsHypervisorUnavailable(path.error())) return endWith(socket, std::string(kConsoleConnectionLost));
  if (!path) return endWith(socket, "Error: " + path.error().message());
  {
    ConsoleSession session(socket);
    auto subscription = hub.Join(
        *path, [&session](std::string_view message) { session.Send(message); }, kConsoleGreeting);
    if (!subscription) {
      // Nothing was queued: the session only sends after a successful join.
      return endWith(socket, "Error opening PTY: " + subscription.error().message());
    }
    {
      // The console outlives the daemon, but a session must not go on as if
      // the VM were still managed: it ends when the connection is lost.
      auto watch = client.WatchConnection([&session] { session.End(kConsoleConnectionLost); });
      copyKeystrokes(socket, *subscription->feed, session);
    }
    hub.Leave(*subscription);
  }  // the session sends what it still holds
  closeWebSocket(socket, kCloseAnswerLimit);
}

}  // namespace tovik::server
