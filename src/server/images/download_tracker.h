#pragma once

// The server's record of its background catalogue downloads: which entries
// are being downloaded, how far each has come, and the error of the last
// failed one. Each download runs on a thread of its own, owned here; the
// tracker's end asks the running ones to stop and waits for them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tovik::server {

struct DownloadState {
  bool downloading = false;
  std::optional<double> progress;  // fraction 0-1 while the total is known
  std::string error;               // the last failure, until the next start
};

class DownloadTracker {
 public:
  // The task of one download; it reports through the tracker and ends soon
  // once `cancelled` is true. The text it returns is the failure ("" for none).
  using Task = std::function<std::string(const std::atomic<bool>& cancelled)>;

  DownloadTracker() = default;
  DownloadTracker(const DownloadTracker&) = delete;
  DownloadTracker& operator=(const DownloadTracker&) = delete;
  ~DownloadTracker();

  // Starts the task on a new thread unless a download of the id is running
  // (then false and nothing starts).
  bool Start(const std::string& id, Task task);

  // Progress of a running download (total -1 when unknown).
  void ReportProgress(const std::string& id, std::int64_t received, std::int64_t total);

  DownloadState State(const std::string& id) const;

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void finish(const std::string& id, std::string error);
  void joinFinishedWorkers();

  mutable std::mutex mutex_;
  std::map<std::string, DownloadState> states_;
  std::list<Worker> workers_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace tovik::server
