#pragma once

// Web UI sessions in memory: id → expiry, behind one reader/writer lock.
// A session lasts 24 hours from login and is not extended by use.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "core/result.h"

namespace tovik::server {

using SessionClock = std::function<std::chrono::steady_clock::time_point()>;
using SessionIDSource = std::function<core::Result<std::string>()>;

inline constexpr std::chrono::seconds kSessionLifetime{86400};
inline constexpr std::chrono::seconds kSweepInterval{3600};

// Always owned by a std::shared_ptr: its background tasks keep it alive.
class SessionStore : public std::enable_shared_from_this<SessionStore> {
 public:
  // Defaults: the steady clock and 32 random bytes as 64 hexadecimal characters.
  explicit SessionStore(SessionClock clock = {}, SessionIDSource id_source = {});
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  // A new session valid until now + 24 h; the id source's error otherwise.
  core::Result<std::string> Create();
  // Whether the id names a session that has not expired. An expired entry is
  // handed to a removal task of its own (this call holds only the read lock).
  bool IsValid(const std::string& id);
  void Remove(const std::string& id);
  // Ends every session but `kept` ("" to end them all).
  void RemoveAllExcept(const std::string& kept);
  // Removes every entry whose expiry is before now, in one write-locked pass.
  void Sweep();
  // Sweeps every hour, the first time an hour from now, for the life of the
  // process (a detached thread).
  void StartSweeper();

  std::size_t Size() const;
  bool Contains(const std::string& id) const;
  // Waits until every removal task started so far has finished.
  void WaitForRemovals();

 private:
  void startRemoval(const std::string& id);

  SessionClock clock_;
  SessionIDSource id_source_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> sessions_;

  std::mutex removals_mutex_;
  std::condition_variable removals_done_;
  std::size_t pending_removals_ = 0;
};

// 32 random bytes as 64 lower-case hexadecimal characters.
core::Result<std::string> GenerateSessionID();

}  // namespace tovik::server
