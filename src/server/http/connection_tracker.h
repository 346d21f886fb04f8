#pragma once

// Which connections are idle and which serve a request, for the graceful
// shutdown: idle ones are closed at once, busy ones are waited for. Also the
// counts behind the connection caps: all open connections, and per client
// address those whose request header is not complete yet.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tovik::server::http {

class ConnectionTracker {
 public:
  enum class Admission { kAdmitted, kShuttingDown, kFull, kAddressFull };

  ConnectionTracker() = default;
  ConnectionTracker(const ConnectionTracker&) = delete;
  ConnectionTracker& operator=(const ConnectionTracker&) = delete;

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
  // The connections of one client address; `unfinished` is changed without
  // the addresses' lock (the slot stays while a connection holds it).
  struct AddressSlot {
    std::atomic<std::size_t> unfinished{0};
    std::size_t connections = 0;  // under addresses_mutex_
  };
  struct Entry {
    int fd = -1;
    bool active = false;
    bool unfinished = false;  // counted in slot->unfinished
    std::shared_ptr<AddressSlot> slot;
    std::string address;
  };
  // The entries are spread over shards by id, so that the I/O threads'
  // per-request calls do not all wait for one lock.
  struct alignas(64) Shard {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, Entry> entries;
  };
  static constexpr std::size_t kShards = 32;

  Shard& shardOf(std::uint64_t id) { return shards_[id % kShards]; }
  static void setUnfinished(Entry& entry, bool unfinished);
  void requestEnded();
  void releaseSlot(const std::string& address);

  std::array<Shard, kShards> shards_;
  std::atomic<std::uint64_t> next_id_{1};
  std::atomic<std::size_t> open_{0};
  std::atomic<std::size_t> active_{0};
  mutable std::mutex addresses_mutex_;  // guards addresses_ (not the slots' counts)
  std::unordered_map<std::string, std::shared_ptr<AddressSlot>> addresses_;
  std::mutex idle_mutex_;  // with idle_ for WaitIdle
  std::condition_variable idle_;
  std::atomic<bool> shutting_down_{false};
};

}  // namespace tovik::server::http
