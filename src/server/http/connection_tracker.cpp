#include "server/http/connection_tracker.h"

#include <sys/socket.h>

namespace tovik::server::http {

ConnectionTracker::Admission ConnectionTracker::Admit(int fd, const std::string& address, std::size_t max_connections,
                                                      std::size_t max_unfinished, std::uint64_t& id) {
  std::lock_guard lock(mutex_);
  if (shutting_down_) return Admission::kShuttingDown;
  if (entries_.size() >= max_connections) return Admission::kFull;
  auto counted = unfinished_.find(address);
  if (counted != unfinished_.end() && counted->second >= max_unfinished) return Admission::kAddressFull;
  id = next_id_++;
  Entry& entry = entries_[id];
  entry.fd = fd;
  entry.address = address;
  setUnfinished(entry, true);
  return Admission::kAdmitted;
}

void ConnectionTracker::setUnfinished(Entry& entry, bool unfinished) {
  if (entry.unfinished == unfinished || entry.address.empty()) return;
  entry.unfinished = unfinished;
  if (unfinished) {
    ++unfinished_[entry.address];
    return;
  }
  auto counted = unfinished_.find(entry.address);
  if (counted != unfinished_.end() && --counted->second == 0) unfinished_.erase(counted);
}

void ConnectionTracker::HeaderDone(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  if (found != entries_.end()) setUnfinished(found->second, false);
}

void ConnectionTracker::HeaderStarted(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  if (found != entries_.end()) setUnfinished(found->second, true);
}

std::size_t ConnectionTracker::OpenCount() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::optional<std::uint64_t> ConnectionTracker::Register(int fd) {
  std::lock_guard lock(mutex_);
  if (shutting_down_) return std::nullopt;
  std::uint64_t id = next_id_++;
  entries_[id] = Entry{fd, false};
  return id;
}

bool ConnectionTracker::BeginRequest(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  if (shutting_down_) return false;
  auto found = entries_.find(id);
  if (found == entries_.end()) return false;
  if (!found->second.active) ++active_;
  found->second.active = true;
  return true;
}

bool ConnectionTracker::BeginRequestWithHead(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  if (found == entries_.end()) return false;
  setUnfinished(found->second, false);
  if (shutting_down_) return false;
  if (!found->second.active) ++active_;
  found->second.active = true;
  return true;
}

// WaitIdle waits for no request in progress, so only the last one wakes it.
bool ConnectionTracker::EndRequest(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  if (found != entries_.end() && found->second.active) {
    found->second.active = false;
    if (--active_ == 0) changed_.notify_all();
  }
  return !shutting_down_;
}

void ConnectionTracker::Release(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  if (found == entries_.end()) return;
  if (found->second.active) --active_;
  setUnfinished(found->second, false);
  entries_.erase(found);
  changed_.notify_all();
}

bool ConnectionTracker::ShuttingDown() const { return shutting_down_.load(); }

void ConnectionTracker::BeginShutdown() {
  std::lock_guard lock(mutex_);
  shutting_down_ = true;
  for (const auto& [id, entry] : entries_) {
    if (!entry.active) ::shutdown(entry.fd, SHUT_RDWR);
  }
}

bool ConnectionTracker::WaitIdle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [this] { return active_ == 0; });
}

std::size_t ConnectionTracker::ActiveCount() const {
  std::lock_guard lock(mutex_);
  return active_;
}

}  // namespace tovik::server::http
