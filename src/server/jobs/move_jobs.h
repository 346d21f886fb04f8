#pragma once

// The moves the server runs in the background, each a job with an id: its
// state while it runs and after it ended, and a way to cancel it. One move
// per VM at a time; at most kMaxRunning at once; the newest kKeptJobs ended
// ones are kept for reading.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_codec.h"
#include "core/result.h"
#include "server/events/event_hub.h"

namespace tovik::server::jobs {

struct MoveJobSpec {
  std::string vm;  // the VM's name on the source
  std::string from;
  std::string to;  // host names, as shown
  std::string source_uri;
  std::string target_uri;
  std::optional<bool> live;  // unset: live when the VM runs
};

// {"id","kind":"move","vm","from","to","state","phase","bytesDone","bytesTotal","downtimeMs","error","startedAt","endedAt"}:
// every key always written; "downtimeMs" and "endedAt" null until known.
struct JobRecord {
  std::string id;
  std::string kind = "move";
  std::string vm;
  std::string from;
  std::string to;
  std::string state = "running";
  std::string phase = "preparing";
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  std::optional<std::int64_t> downtime_ms;  // live moves, once done
  std::string error;                        // "" when none
  std::int64_t started_at = 0;              // Unix seconds
  std::optional<std::int64_t> ended_at;     // unset while it runs
};

inline constexpr std::array<std::string_view, 1> kJobKinds{"move"};
inline constexpr std::array<std::string_view, 4> kJobStates{"running", "done", "failed", "cancelled"};

constexpr auto JSONFields(core::JSONTag<JobRecord>) {
  using T = JobRecord;
  return std::tuple{core::Field("id", &T::id),
                    core::OneOf("kind", &T::kind, kJobKinds),
                    core::Field("vm", &T::vm),
                    core::Field("from", &T::from),
                    core::Field("to", &T::to),
                    core::OneOf("state", &T::state, kJobStates),
                    core::Field("phase", &T::phase),
                    core::Field("bytesDone", &T::bytes_done),
                    core::Field("bytesTotal", &T::bytes_total),
                    core::Field("downtimeMs", &T::downtime_ms),
                    core::Field("error", &T::error),
                    core::Field("startedAt", &T::started_at),
                    core::Field("endedAt", &T::ended_at)};
}

// The record as the API writes it (the codec's form of the field list above).
nlohmann::ordered_json JobJSON(const JobRecord& job);

// An on_change that publishes each change as a "job" frame: "type" and
// "state" the job's state, "name" the VM, then "host" (the source) and "job"
// (the record).
std::function<void(const JobRecord&)> JobFramePublisher(std::shared_ptr<events::EventHub> hub);

class MoveJobs {
 public:
  static constexpr std::size_t kMaxRunning = 4;
  static constexpr std::size_t kKeptJobs = 64;

  // Told every change of a job (from the job's thread; must not block nor call back into MoveJobs).
  explicit MoveJobs(std::function<void(const JobRecord&)> on_change = nullptr);
  MoveJobs(const MoveJobs&) = delete;
  MoveJobs& operator=(const MoveJobs&) = delete;
  // Cancels the running moves and waits for them.
  ~MoveJobs();

  // The new job's id. Errors (conflict): "a move of VM NAME is already
  // running", "too many moves are running".
  core::Result<std::string> Start(MoveJobSpec spec);
  // Error (not found): "unknown job ID".
  core::Result<JobRecord> Get(const std::string& id) const;
  std::vector<JobRecord> List() const;
  // Asks the job to stop; an ended job is left as it is. Error: "unknown job ID".
  core::Status Cancel(const std::string& id);
  // Waits (at most `limit`) until the job has passed its checks. Its error
  // when it was refused before moving anything (not found, invalid argument,
  // conflict: a missing pool, a taken name); other failures are the job's.
  // Error: "unknown job ID".
  core::Status WaitPrepared(const std::string& id, std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  struct Job {
    JobRecord record;
    MoveJobSpec spec;
    std::atomic<bool> cancel{false};
    bool moving = false;                 // past its checks
    std::optional<core::Error> failure;  // why it ended, when it failed
    std::thread worker;
  };
  void run(const std::shared_ptr<Job>& job);
  void update(const std::shared_ptr<Job>& job, const std::function<void(JobRecord&)>& change);
  void forgetOldJobs();  // holds mutex_

  std::function<void(const JobRecord&)> on_change_;
  mutable std::mutex mutex_;  // guards the fields below and every job's record
  std::condition_variable changed_;
  std::map<std::string, std::shared_ptr<Job>> jobs_;
  std::vector<std::string> order_;  // ids, oldest first
  std::uint64_t next_id_ = 1;
};

}  // namespace tovik::server::jobs
