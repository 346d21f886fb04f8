#include "activity/activity.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "activity/acting_as.h"
#include "core/secure_random.h"

namespace tovik::activity {

std::int64_t SystemSeconds() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

// A failing random source leaves the ID all zeros; events are still recorded.
std::string RandomEventID() {
  core::Result<std::string> id = core::RandomHex(8);
  return id ? std::move(id).value() : std::string(16, '0');
}

Log::Log(std::size_t max_size, Clock clock) : max_size_(max_size), clock_(std::move(clock)) {
  events_.reserve(max_size);
}

void Log::Add(const std::string& action, const std::string& target, const std::string& status,
              const std::string& message) {
  core::ActivityEvent entry{RandomEventID(), clock_(), action, target, status, message, "", ""};
  if (ActingAs* acting = ActingAs::Current()) {
    entry.Actor = acting->actor();
    entry.Source = acting->source();
    acting->MarkRecorded();
  }
  std::shared_ptr<Journal> journal;
  {
    std::unique_lock lock(mu_);
    events_.push_back(entry);
    if (events_.size() > max_size_) {
      auto excess = static_cast<std::ptrdiff_t>(events_.size() - max_size_);
      events_.erase(events_.begin(), events_.begin() + excess);
    }
    journal = journal_;
  }
  if (journal) {
    if (core::Status appended = journal->Append(entry); !appended) {
      std::lock_guard observing(observer_mu_);
      if (journal_failure_) journal_failure_(appended.error());
    }
  }
  std::lock_guard observing(observer_mu_);
  if (observer_) observer_(entry);
}

void Log::SetObserver(Observer observer) {
  std::lock_guard observing(observer_mu_);
  observer_ = std::move(observer);
}

void Log::AttachJournal(std::shared_ptr<Journal> journal, JournalFailure on_failure) {
  {
    std::lock_guard observing(observer_mu_);
    journal_failure_ = std::move(on_failure);
  }
  std::vector<core::ActivityEvent> newest;
  if (journal) newest = journal->Read(JournalPage{.limit = max_size_});
  std::unique_lock lock(mu_);
  journal_ = std::move(journal);
  if (!newest.empty()) events_ = std::move(newest);
}

std::shared_ptr<Journal> Log::journal() const {
  std::shared_lock lock(mu_);
  return journal_;
}

std::vector<core::ActivityEvent> Log::Get() const {
  std::shared_lock lock(mu_);
  return events_;
}

}  // namespace tovik::activity
