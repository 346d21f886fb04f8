#include "server/http/connection_tracker.h"

#include <sys/socket.h>

namespace tovik::server::http {

ConnectionTracker::Admission ConnectionTracker::Admit(int fd, const std::string& address, std::size_t max_connections,
                                                      std::size_t max_unfinished, std::uint64_t& id) {
  if (shutting_down_.load()) return Admission::kShuttingDown;
  if (open_.load() >= max_connections) return Admission::kFull;
  std::shared_ptr<AddressSlot> slot;
  if (!address.empty()) {
    std::lock_guard lock(addresses_mutex_);
    auto [found, added] = addresses_.try_emplace(address);
    if (added) found->second = std::make_shared<AddressSlot>();
    if (found->second->unfinished.load() >= max_unfinished) {
      if (found->second->connections == 0) addresses_.erase(found);
      return Admission::kAddressFull;
    }
    ++found->second->connections;
    slot = found->second;
  }
  id = next_id_.fetch_add(1);
  Shard& shard = shardOf(id);
  std::lock_guard lock(shard.mutex);
  Entry& entry = shard.entries[id];
  entry.fd = fd;
  entry.address = address;
  entry.slot = std::move(slot);
  setUnfinished(entry, true);
  open_.fetch_add(1);
  return Admission::kAdmitted;
}

void ConnectionTracker::setUnfinished(Entry& entry, bool unfinished) {
  if (entry.unfinished == unfinished || !entry.slot) return;
  entry.unfinished = unfinished;
  if (unfinished) {
    entry.slot->unfinished.fetch_add(1);
  } else {
    entry.slot->unfinished.fetch_sub(1);
  }
}

void ConnectionTracker::HeaderDone(std::uint64_t id) {
  Shard& shard = shardOf(id);
  std::lock_guard lock(shard.mutex);
  auto found = shard.entries.find(id);
  if (found != shard.entries.end()) setUnfinished(found->second, false);
}

void ConnectionTracker::HeaderStarted(std::uint64_t id) {
  Shard& shard = shardOf(id);
  std::lock_guard lock(shard.mutex);
  auto found = shard.entries.find(id);
  if (found != shard.entries.end()) setUnfinished(found->second, true);
}

std::size_t ConnectionTracker::OpenCount() const { return open_.load(); }

std::optional<std::uint64_t> ConnectionTracker::Register(int fd) {
  if (shutting_down_.load()) return std::nullopt;
  std::uint64_t id = next_id_.fetch_add(1);
  Shard& shard = shardOf(id);
  std::lock_guard lock(shard.mutex);
  shard.entries[id] = Entry{.fd = fd};
  open_.fetch_add(1);
  return id;
}

// A shutdown begun meanwhile either sees the request active (and waits for
// it) or is seen here: both hold the shard's lock.
bool ConnectionTracker::BeginRequest(std::uint64_t id) {
  Shard& shard = shardOf(id);
  std::lock_guard lock(shard.mutex);
  if (shutting_down_.load()) return false;
  auto found = shard.entries.find(id);
  if (found == shard.entries.end()) return false;
  if (!found->second.active) active_.fetch_add(1);
  found->second.active = true;
  return true;
}

bool ConnectionTracker::BeginRequestWithHead(std::uint64_t id) {
  Shard& shard = shardOf(id);
  std::lock_guard lock(shard.mutex);
  auto found = shard.entries.find(id);
  if (found == shard.entries.end()) return false;
  setUnfinished(found->second, false);
  if (shutting_down_.load()) return false;
  if (!found->second.active) active_.fetch_add(1);
  found->second.active = true;
  return true;
}

// WaitIdle waits for no request in progress, so only the last one wakes it
// (taking its lock first, so that the wake-up cannot fall between its check
// and its wait).
void ConnectionTracker::requestEnded() {
  if (active_.fetch_sub(1) != 1) return;
  std::lock_guard lock(idle_mutex_);
  idle_.notify_all();
}

bool ConnectionTracker::EndRequest(std::uint64_t id) {
  bool ended = false;
  {
    Shard& shard = shardOf(id);
    std::lock_guard lock(shard.mutex);
    auto found = shard.entries.find(id);
    if (found != shard.entries.end() && found->second.active) {
      found->second.active = false;
      ended = true;
    }
  }
  if (ended) requestEnded();
  return !shutting_down_.load();
}

void ConnectionTracker::releaseSlot(const std::string& address) {
  std::lock_guard lock(addresses_mutex_);
  auto found = addresses_.find(address);
  if (found != addresses_.end() && --found->second->connections == 0) addresses_.erase(found);
}

void ConnectionTracker::Release(std::uint64_t id) {
  Entry entry;
  {
    Shard& shard = shardOf(id);
    std::lock_guard lock(shard.mutex);
    auto found = shard.entries.find(id);
    if (found == shard.entries.end()) return;
    entry = std::move(found->second);
    shard.entries.erase(found);
    setUnfinished(entry, false);
    open_.fetch_sub(1);
  }
  if (entry.slot) releaseSlot(entry.address);
  if (entry.active) requestEnded();
}

bool ConnectionTracker::ShuttingDown() const { return shutting_down_.load(); }

void ConnectionTracker::BeginShutdown() {
  shutting_down_ = true;
  for (Shard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    for (const auto& [id, entry] : shard.entries) {
      if (!entry.active) ::shutdown(entry.fd, SHUT_RDWR);
    }
  }
}

bool ConnectionTracker::WaitIdle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(idle_mutex_);
  return idle_.wait_until(lock, deadline, [this] { return active_.load() == 0; });
}

std::size_t ConnectionTracker::ActiveCount() const { return active_.load(); }

}  // namespace tovik::server::http
