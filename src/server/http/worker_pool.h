#pragma once

// The threads that run the blocking part of requests (handlers with their
// hypervisor calls, bcrypt, file copies, body reads and reply writes), so
// that an I/O thread never blocks. Threads start when work waits and none is
// idle, up to a bound; beyond it work queues. A thread idle for a while ends,
// down to a few kept.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace tovik::server::http {

class WorkerPool {
 public:
  WorkerPool(std::size_t max_threads, std::size_t kept_threads);
  // Queued work still runs; the threads end once the queue is empty.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(std::function<void()> work);
  // Submits to this pool's threads; usable after the pool object is gone
  // (the work then still runs on a thread of its own).
  std::function<void(std::function<void()>)> Submitter() const;
  std::size_t threads() const;

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;
    std::size_t max_threads = 1;
    std::size_t kept_threads = 1;
    bool stopping = false;
  };
  static void submit(const std::shared_ptr<Shared>& shared, std::function<void()> work);
  static void run(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
};

}  // namespace tovik::server::http
