#include "server/display/display_bridge.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "server/console/console_session.h"

namespace tovik::server {

namespace {

constexpr std::chrono::seconds kCloseAnswerLimit{5};

// The display's output to the client; at the display's end (the VM stopped)
// or a read failure the session is closed.
void copyScreen(int display, ConsoleSession& session) {
  std::string chunk(kDisplayChunkBytes, '\0');
  for (;;) {
    ssize_t count = ::read(display, chunk.data(), chunk.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return session.End("");
    session.SendBinary(std::string_view(chunk.data(), static_cast<std::size_t>(count)));
  }
}

// The client's binary messages to the display. Ends when the client is gone
// or a write fails.
void copyInput(http::WebSocket& socket, int display) {
  for (;;) {
    auto message = socket.Read();
    if (!message) return;
    if (message->text) continue;
    if (!core::WriteAll(display, message->data, "display")) return;
  }
}

}  // namespace

void bridgeDisplay(core::UniqueFd display, http::WebSocket& socket) {
  {
    ConsoleSession session(socket);
    std::thread reader([&] { copyScreen(display.get(), session); });
    copyInput(socket, display.get());
    // Wakes the reader blocked on the display; it ends at the socket's end.
    ::shutdown(display.get(), SHUT_RDWR);
    reader.join();
  }  // the session sends what it still holds
  display.reset();
  closeWebSocket(socket, kCloseAnswerLimit);
}

}  // namespace tovik::server
