#include "server/sessions.h"

#include <thread>
#include <utility>

#include "core/secure_random.h"

namespace tovik::server {

core::Result<std::string> GenerateSessionID() { return core::RandomHex(32); }

SessionStore::SessionStore(SessionClock clock, SessionIDSource id_source)
    : clock_(clock ? std::move(clock) : SessionClock([] { return std::chrono::steady_clock::now(); })),
      id_source_(id_source ? std::move(id_source) : SessionIDSource(GenerateSessionID)) {}

core::Result<std::string> SessionStore::Create() {
  core::Result<std::string> id = id_source_();
  if (!id) return id.error();
  // Taken after the id has been made, so generating it does not hold up other requests.
  std::unique_lock lock(mutex_);
  sessions_[*id] = clock_() + kSessionLifetime;
  return id;
}

bool SessionStore::IsValid(const std::string& id) {
  {
    std::shared_lock lock(mutex_);
    auto found = sessions_.find(id);
    if (found == sessions_.end()) return false;
    // The exact moment of expiry still counts as valid; Sweep agrees, as it erases only entries
    // strictly before now.
    if (clock_() <= found->second) return true;
  }
  startRemoval(id);
  return false;
}

void SessionStore::Remove(const std::string& id) {
  std::unique_lock lock(mutex_);
  sessions_.erase(id);
}

void SessionStore::RemoveAllExcept(const std::string& kept) {
  std::unique_lock lock(mutex_);
  std::erase_if(sessions_, [&kept](const auto& entry) { return entry.first != kept; });
}

void SessionStore::Sweep() {
  std::unique_lock lock(mutex_);
  auto now = clock_();
  std::erase_if(sessions_, [now](const auto& entry) { return entry.second < now; });
}

void SessionStore::StartSweeper() {
  std::thread([self = shared_from_this()] {
    while (true) {
      std::this_thread::sleep_for(kSweepInterval);
      self->Sweep();
    }
  }).detach();
}

std::size_t SessionStore::Size() const {
  std::shared_lock lock(mutex_);
  return sessions_.size();
}

bool SessionStore::Contains(const std::string& id) const {
  std::shared_lock lock(mutex_);
  return sessions_.contains(id);
}

void SessionStore::WaitForRemovals() {
  std::unique_lock lock(removals_mutex_);
  removals_done_.wait(lock, [this] { return pending_removals_ == 0; });
}

// The task takes the write lock once this request's read lock is gone.
void SessionStore::startRemoval(const std::string& id) {
  {
    // Counted before the thread exists, so a WaitForRemovals call made right afterwards cannot see
    // zero and return early.
    std::lock_guard lock(removals_mutex_);
    ++pending_removals_;
  }
  std::thread([self = shared_from_this(), id] {
    self->Remove(id);
    // Remove has released mutex_ by now, so the two mutexes are not held together.
    std::lock_guard lock(self->removals_mutex_);
    --self->pending_removals_;
    self->removals_done_.notify_all();
  }).detach();
}

}  // namespace tovik::server
