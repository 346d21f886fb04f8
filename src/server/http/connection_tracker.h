#pragma once

// Which connections are idle and which serve a request, for the graceful
// shutdown: idle ones are closed at once, busy ones are waited for. Also the
// counts behind the connection caps: all open connections, and per client
// address those whose request header is not complete yet.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tovik::server::http {

class ConnectionTracker {
 public:
  enum class Admission { kAdmitted, kShuttingDown, kFull, kAddressFull };

  // A new connection on the socket fd from the client address (its header
  // not complete yet) when both caps leave room.
  Admission Admit(int fd, const std::string& address, std::size_t max_connections, std::size_t max_unfinished,
                  std::uint64_t& id);
  // A new idle connection on the socket fd; nullopt once shutting down.
  std::optional<std::uint64_t> Register(int fd);
  // The connection's request header is complete / a new one has begun.
  void HeaderDone(std::uint64_t id);
  void HeaderStarted(std::uint64_t id);
  // The connection starts a request; false once shutting down (close it).
  bool BeginRequest(std::uint64_t id);
  // HeaderDone and BeginRequest in one step (one lock), for a head read whole.
  bool BeginRequestWithHead(std::uint64_t id);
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
  std::size_t OpenCount() const;

 private:
  struct Entry {
    int fd = -1;
    bool active = false;
    bool unfinished = false;  // counted in unfinished_ under address
    std::string address;
  };

  void setUnfinished(Entry& entry, bool unfinished);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::unordered_map<std::uint64_t, Entry> entries_;
  std::uint64_t next_id_ = 1;
  std::size_t active_ = 0;
  std::unordered_map<std::string, std::size_t> unfinished_;
  std::atomic<bool> shutting_down_{false};  // set under mutex_, read without it by ShuttingDown
};

}  // namespace tovik::server::http
