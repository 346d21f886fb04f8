#include "server/http/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "server/http/thread.h"

namespace tovik::server::http {

namespace {

constexpr auto kQuiet = std::chrono::seconds(1);     // then the stack pages below the frame go back
constexpr auto kIdleEnd = std::chrono::seconds(30);  // then a thread beyond the kept ones ends

}  // namespace

WorkerPool::WorkerPool(std::size_t max_threads, std::size_t kept_threads) : shared_(std::make_shared<Shared>()) {
  shared_->max_threads = std::max<std::size_t>(max_threads, 1);
  shared_->kept_threads = std::min(kept_threads, shared_->max_threads);
}

WorkerPool::~WorkerPool() {
  std::lock_guard lock(shared_->mutex);
  shared_->stopping = true;
  shared_->wake.notify_all();
}

void WorkerPool::Submit(std::function<void()> work) { submit(shared_, std::move(work)); }

std::function<void(std::function<void()>)> WorkerPool::Submitter() const {
  return [shared = shared_](std::function<void()> work) { submit(shared, std::move(work)); };
}

void WorkerPool::submit(const std::shared_ptr<Shared>& shared, std::function<void()> work) {
  std::unique_lock lock(shared->mutex);
  shared->queue.push_back(std::move(work));
  if (shared->queue.size() <= shared->idle) {  // an idle thread takes it
    shared->wake.notify_one();
    return;
  }
  if (shared->threads >= shared->max_threads) return;  // waits for a thread to be free
  ++shared->threads;
  lock.unlock();
  core::Status started = StartDetachedThread([shared] { run(shared); });
  if (!started) {
    lock.lock();
    --shared->threads;  // the work waits for a running thread, or the next start
  }
}

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->threads;
}

void WorkerPool::run(const std::shared_ptr<Shared>& shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    if (!shared->queue.empty()) {
      std::function<void()> work = std::move(shared->queue.front());
      shared->queue.pop_front();
      lock.unlock();
      try {
        work();
      } catch (...) {
        // Work catches its own failures; nothing escapes a worker.
      }
      work = nullptr;  // what it holds goes before the thread waits again
      lock.lock();
      continue;
    }
    if (shared->stopping) break;
    auto ready = [&] { return !shared->queue.empty() || shared->stopping; };
    ++shared->idle;
    bool woken = shared->wake.wait_for(lock, kQuiet, ready);
    if (!woken) {
      lock.unlock();
      ReleaseUnusedStack();
      lock.lock();
      woken = shared->wake.wait_for(lock, kIdleEnd - kQuiet, ready);
    }
    --shared->idle;
    if (!woken && shared->threads > shared->kept_threads) break;
  }
  --shared->threads;
}

}  // namespace tovik::server::http
