#include "server/console/console_session.h"

#include <functional>

namespace tovik::server {

ConsoleSession::ConsoleSession(http::WebSocket& socket) : socket_(socket), writer_([this] { writeLoop(); }) {}

namespace {

// Runs work; when it has not returned within the limit, calls overrun once
// (which must make it return).
void boundedWait(const std::function<void()>& work, std::chrono::milliseconds limit,
                 const std::function<void()>& overrun) {
  std::mutex mutex;
  std::condition_variable done_signal;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!done_signal.wait_for(lock, limit, [&] { return done; })) overrun();
  });
  work();
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  done_signal.notify_one();
  watchdog.join();
}

}  // namespace

// What is queued is sent; a client that does not take it within the limit is
// disconnected, so the session always ends.
ConsoleSession::~ConsoleSession() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_one();
  boundedWait([this] { writer_.join(); }, kConsoleDrainLimit, [this] { socket_.Abort(); });
}

void ConsoleSession::Send(std::string_view message) { queue(false, message); }

void ConsoleSession::SendBinary(std::string_view bytes) { queue(true, bytes); }

void ConsoleSession::queue(bool binary, std::string_view message) {
  {
    std::lock_guard lock(mutex_);
    if (broken_ || ending_) return;
    if (queued_bytes_ + message.size() > kConsoleBacklogBytes) {
      broken_ = true;
      queue_.clear();
      socket_.Abort();
      return;
    }
    queue_.push_back(Message{.binary = binary, .data = std::string(message)});
    queued_bytes_ += message.size();
  }
  ready_.notify_one();
}

void ConsoleSession::End(std::string_view message) {
  if (!message.empty()) Send(message);
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  ready_.notify_one();
}

// The close handshake waits for the client's answer, which also ends the
// session's reading side; a client that does not answer is disconnected.
void ConsoleSession::closeAfterLast(std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  closeWebSocket(socket_, kConsoleDrainLimit);
  lock.lock();
  if (!ready_.wait_for(lock, kConsoleDrainLimit, [this] { return stopping_; })) socket_.Abort();
}

void ConsoleSession::writeLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_.wait(lock, [this] { return stopping_ || ending_ || !queue_.empty(); });
    if (queue_.empty() && ending_ && !broken_) {
      closeAfterLast(lock);
      return;
    }
    if (queue_.empty()) return;
    Message message = std::move(queue_.front());
    queue_.pop_front();
    queued_bytes_ -= message.data.size();
    lock.unlock();
    bool sent = static_cast<bool>(message.binary ? socket_.WriteBinary(message.data) : socket_.WriteText(message.data));
    lock.lock();
    if (!sent) {
      // The client is gone: its reading side ends the session.
      broken_ = true;
      queue_.clear();
      queued_bytes_ = 0;
      socket_.Abort();
    }
  }
}

void closeWebSocket(http::WebSocket& socket, std::chrono::milliseconds limit) {
  boundedWait([&socket] { (void)socket.Close(); }, limit, [&socket] { socket.Abort(); });
}

}  // namespace tovik::server
