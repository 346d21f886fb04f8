#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "activity/journal.h"
#include "core/records.h"

namespace tovik::activity {

// Told when an entry could not be appended to the journal.
using JournalFailure = std::function<void(const core::Error&)>;

// Seconds since the Unix epoch; injectable so tests can pin event stamps.
using Clock = std::function<std::int64_t()>;

// Told of each entry right after it was added.
using Observer = std::function<void(const core::ActivityEvent&)>;

// The system clock in whole seconds since the Unix epoch.
std::int64_t SystemSeconds();

// A small in-memory log of recent user-visible actions, oldest first,
// trimmed from the front to its maximum size. Safe for concurrent use: Add
// holds the write lock for the whole step, Get the read lock while it copies.
class Log {
 public:
  explicit Log(std::size_t max_size, Clock clock = SystemSeconds);

  // The entry carries the actor and source of the thread's ActingAs (marked
  // recorded), and goes to the journal too when one is attached.
  void Add(const std::string& action, const std::string& target, const std::string& status, const std::string& message);
  // A copy of the events, oldest first; later additions do not change it.
  std::vector<core::ActivityEvent> Get() const;

  // Replaces the observer (empty for none). It runs on the adding thread,
  // outside the log's lock, one call at a time; once this returns the old
  // observer is no longer running.
  void SetObserver(Observer observer);

  // Attaches the journal (nullptr detaches it): its newest entries, when it
  // has any, replace the ones in memory, and every later entry is appended
  // to it.
  // A failed append is told to `on_failure` (the entry stays in memory).
  void AttachJournal(std::shared_ptr<Journal> journal, JournalFailure on_failure = {});
  std::shared_ptr<Journal> journal() const;

 private:
  mutable std::shared_mutex mu_;
  std::vector<core::ActivityEvent> events_;
  std::size_t max_size_;
  Clock clock_;
  std::mutex observer_mu_;
  Observer observer_;
  std::shared_ptr<Journal> journal_;  // under mu_
  JournalFailure journal_failure_;    // under observer_mu_
};

// 16 lower-case hexadecimal digits from 8 bytes of the system's cryptographic
// random source (its error result is ignored).
std::string RandomEventID();

}  // namespace tovik::activity
