#pragma once

// The sending side of one console or display session: messages queue up and
// one writer thread sends them on the socket in order, so the reader that
// feeds them never waits for a slow client. A client that falls more than
// kConsoleBacklogBytes behind, or whose socket fails, is disconnected.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "server/http/websocket.h"

namespace tovik::server {

inline constexpr std::size_t kConsoleBacklogBytes = 8 << 20;
inline constexpr std::chrono::milliseconds kConsoleDrainLimit{5000};

class ConsoleSession {
 public:
  explicit ConsoleSession(http::WebSocket& socket);
  // Sends what is queued (disconnecting a client that does not take it
  // within kConsoleDrainLimit), then stops the writer.
  ~ConsoleSession();
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;

  // Queues one text message.
  void Send(std::string_view message);
  // Queues one binary message.
  void SendBinary(std::string_view bytes);
  // Queues a last text message (none when empty), after which the session sends a close frame
  // and nothing more; a client that does not answer the close within
  // kConsoleDrainLimit is disconnected. Callable from any thread; it never
  // blocks.
  void End(std::string_view message);

 private:
  struct Message {
    bool binary = false;
    std::string data;
  };
  void queue(bool binary, std::string_view data);
  void writeLoop();
  // Sends the close frame, then waits for the session to stop.
  void closeAfterLast(std::unique_lock<std::mutex>& lock);

  http::WebSocket& socket_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Message> queue_;
  std::size_t queued_bytes_ = 0;
  bool stopping_ = false;
  bool broken_ = false;
  bool ending_ = false;  // End was called: the queue ends with the close
  std::thread writer_;
};

// Sends a close frame and waits for the client's answer at most `limit`;
// a client that does not answer is disconnected.
void closeWebSocket(http::WebSocket& socket, std::chrono::milliseconds limit);

}  // namespace tovik::server
