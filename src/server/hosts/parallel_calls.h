#pragma once

// One call per host, each on a thread of its own, waited for together up to
// a limit: a slow or hung host costs the reply its own entry, never the
// others'. A call still running at the limit finishes on its thread (holding
// its host) and its result is dropped.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "server/hosts/host.h"

namespace tovik::server::hosts {

template <typename T>
std::vector<std::optional<T>> CallEachHost(const std::vector<std::shared_ptr<Host>>& hosts,
                                           std::function<T(Host&)> call, std::chrono::milliseconds limit) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::optional<T>> results;
    std::size_t remaining = 0;
  };
  auto shared = std::make_shared<Shared>();
  shared->results.resize(hosts.size());
  shared->remaining = hosts.size();
  auto work = std::make_shared<std::function<T(Host&)>>(std::move(call));
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    // A host with that many calls still out gets no more threads.
    if (!hosts[i]->EnterCall()) {
      std::lock_guard lock(shared->mutex);
      --shared->remaining;
      continue;
    }
    std::thread([shared, work, host = hosts[i], i] {
      std::optional<T> result;
      try {
        result = (*work)(*host);
      } catch (...) {
        result.reset();
      }
      host->LeaveCall();
      std::lock_guard lock(shared->mutex);
      shared->results[i] = std::move(result);
      if (--shared->remaining == 0) shared->done.notify_all();
    }).detach();
  }
  std::unique_lock lock(shared->mutex);
  shared->done.wait_for(lock, limit, [&] { return shared->remaining == 0; });
  return shared->results;
}

}  // namespace tovik::server::hosts
