#pragma once

// Which connections are idle and which serve a request, for the graceful
// shutdown: idle ones are closed at once, busy ones are waited for.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace tovik::server::http {

class ConnectionTracker {
 public:
  // A new idle connection on the socket fd; nullopt once shutting down.
  std::optional<std::uint64_t> Register(int fd);
  // The connection starts a request; false once shutting down (close it).
  bool BeginRequest(std::uint64_t id);
  // The request is answered; false once shutting down (close it).
  bool EndRequest(std::uint64_t id);
  // No longer tracked: closed, or taken over. Call before closing the socket.
  void Release(std::uint64_t id);

  bool ShuttingDown() const;
  // Refuses new connections and requests and shuts the sockets of the idle
  // connections down (their threads wake and end).
  void BeginShutdown();
  // Waits until no request is in progress; false when the deadline came first.
  bool WaitIdle(std::chrono::steady_clock::time_point deadline);

  std::size_t ActiveCount() const;

 private:
  struct Entry {
    int fd = -1;
    bool active = false;
  };

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::unordered_map<std::uint64_t, Entry> entries_;
  std::uint64_t next_id_ = 1;
  std::size_t active_ = 0;
  bool shutting_down_ = false;
};

}  // namespace tovik::server::http
