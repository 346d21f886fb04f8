/*
 * Runs each download on its own thread and keeps one state per id, all guarded by one mutex. Start
 * marks the id as downloading, the task reports progress, and finish stores the outcome. Threads
 * are joined by a later Start or by the destructor.
 */
#include "server/images/download_tracker.h"

namespace tovik::server {

DownloadTracker::~DownloadTracker() {
  cancelled_ = true;
  std::list<Worker> workers;
  {
    std::lock_guard lock(mutex_);
    // The list is taken out under the lock but joined without it, because a running task needs the
    // mutex to report and finish.
    workers.swap(workers_);
  }
  for (Worker& worker : workers) worker.thread.join();
}

bool DownloadTracker::Start(const std::string& id, Task task) {
  std::lock_guard lock(mutex_);
  DownloadState& state = states_[id];
  if (state.downloading) return false;
  // A fresh state also drops the previous error and progress.
  state = DownloadState{.downloading = true};
  joinFinishedWorkers();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([this, id, task = std::move(task), done] {
    std::string error = task(cancelled_);
    // This must come before done is set: joinFinishedWorkers joins while holding the mutex, so a
    // thread marked done may no longer need it.
    finish(id, std::move(error));
    *done = true;
  });
  workers_.push_back(Worker{std::move(thread), std::move(done)});
  return true;
}

void DownloadTracker::ReportProgress(const std::string& id, std::int64_t received, std::int64_t total) {
  std::lock_guard lock(mutex_);
  auto found = states_.find(id);
  if (found == states_.end() || !found->second.downloading) return;
  if (total > 0) {
    found->second.progress = static_cast<double>(received) / static_cast<double>(total);
  } else {
    // Without a known total, an earlier fraction would mislead, so it is cleared.
    found->second.progress.reset();
  }
}

DownloadState DownloadTracker::State(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto found = states_.find(id);
  return found == states_.end() ? DownloadState{} : found->second;
}

void DownloadTracker::finish(const std::string& id, std::string error) {
  std::lock_guard lock(mutex_);
  states_[id] = DownloadState{.downloading = false, .progress = std::nullopt, .error = std::move(error)};
}

// Called with the lock held: threads whose task has ended are joined here
// instead of piling up.
void DownloadTracker::joinFinishedWorkers() {
  for (auto worker = workers_.begin(); worker != workers_.end();) {
    if (*worker->done) {
      worker->thread.join();
      worker = workers_.erase(worker);
    } else {
      ++worker;
    }
  }
}

}  // namespace tovik::server
