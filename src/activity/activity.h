#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/records.h"

namespace tovik::activity {

// Seconds since the Unix epoch; injectable so tests can pin event stamps.
using Clock = std::function<std::int64_t()>;

// Told of each entry right after it was added.
using Observer = std::function<void(const core::ActivityEvent&)>;

// The system clock in whole seconds since the Unix epoch.
std::int64_t SystemSeconds();

// A small in-memory log of recent user-visible VM actions, oldest first,
// trimmed from the front to its maximum size. Safe for concurrent use: Add
// holds the write lock for the whole step, Get the read lock while it copies.
class Logger {
 public:
  explicit Logger(std::size_t max_size, Clock clock = SystemSeconds);

  void Add(const std::string& action, const std::string& target, const std::string& status, const std::string& message);
  // A copy of the events, oldest first; later additions do not change it.
  std::vector<core::ActivityEvent> Get() const;

  // Replaces the observer (empty for none). It runs on the adding thread,
  // outside the log's lock, one call at a time; once this returns the old
  // observer is no longer running.
  void SetObserver(Observer observer);

 private:
  mutable std::shared_mutex mu_;
  std::vector<core::ActivityEvent> events_;
  std::size_t max_size_;
  Clock clock_;
  std::mutex observer_mu_;
  Observer observer_;
};

// 16 lower-case hexadecimal digits from 8 bytes of the system's cryptographic
// random source (its error result is ignored).
std::string RandomEventID();

}  // namespace tovik::activity
