#pragma once

// A WebSocket client for the console bridge with deadlines on every read:
// masked frames out, text and close frames in.
//
//   ConsoleSocket socket(port, "/api/vms/<uuid>/serial-console/ws?token=<key>");
//   auto greeting = socket.Next(seconds(10));
//   socket.SendText("root\n");
//   auto seen = socket.WaitFor("# ", seconds(60));

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::testsupport {

struct SocketMessage {
  int opcode = 0;  // 1 text, 2 binary, 8 close
  std::string payload;
};

class ConsoleSocket {
 public:
  ConsoleSocket(int port, const std::string& path);
  ~ConsoleSocket();
  ConsoleSocket(const ConsoleSocket&) = delete;
  ConsoleSocket& operator=(const ConsoleSocket&) = delete;

  // The status of the handshake reply (101 when upgraded), 0 without one.
  int status() const { return status_; }
  bool SendText(std::string_view text) { return sendFrame(1, text); }
  bool SendBinary(std::string_view bytes) { return sendFrame(2, bytes); }
  // The next message, or nullopt at the deadline or when the server closed.
  std::optional<SocketMessage> Next(std::chrono::milliseconds timeout);
  // Reads messages until the text messages received since the last match
  // hold `text`; false at the deadline. Every message read is kept.
  bool WaitFor(std::string_view text, std::chrono::milliseconds timeout);
  // Text received so far, and every message in order.
  const std::string& text() const { return text_; }
  const std::vector<SocketMessage>& messages() const { return messages_; }
  // Closes the TCP connection without a close frame (a tab that goes away).
  void Drop();
  // True when the server closed the connection within the timeout.
  bool ServerClosed(std::chrono::milliseconds timeout);

 private:
  bool sendFrame(int opcode, std::string_view payload);
  bool fill(std::chrono::steady_clock::time_point deadline);
  std::optional<std::string> take(std::size_t count, std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  int status_ = 0;
  std::string pending_;
  std::string text_;
  std::size_t matched_ = 0;
  std::vector<SocketMessage> messages_;
};

}  // namespace tovik::testsupport
