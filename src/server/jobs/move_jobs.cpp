#include "server/jobs/move_jobs.h"

#include <algorithm>
#include <chrono>

#include "libvirtclient/move/move.h"

namespace tovik::server::jobs {

namespace {

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

nlohmann::ordered_json JobJSON(const JobRecord& job) { return core::ToJSONValue(job); }

std::function<void(const JobRecord&)> JobFramePublisher(std::shared_ptr<events::EventHub> hub) {
  return [hub = std::move(hub)](const JobRecord& job) {
    events::EventFields fields;
    fields.kind = "job";
    fields.type = job.state;
    fields.name = job.vm;
    fields.state = job.state;
    fields.time = nowSeconds();
    fields.extra["host"] = job.from;
    fields.extra["job"] = JobJSON(job);
    hub->Publish(fields);
  };
}

MoveJobs::MoveJobs(std::function<void(const JobRecord&)> on_change) : on_change_(std::move(on_change)) {}

MoveJobs::~MoveJobs() {
  std::vector<std::shared_ptr<Job>> all;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, job] : jobs_) {
      job->cancel = true;
      all.push_back(job);
    }
  }
  for (auto& job : all) {
    if (job->worker.joinable()) job->worker.join();
  }
}

core::Result<std::string> MoveJobs::Start(MoveJobSpec spec) {
  std::lock_guard lock(mutex_);
  std::size_t running = 0;
  for (const auto& [id, job] : jobs_) {
    if (job->record.state != "running") continue;
    ++running;
    if (job->spec.vm == spec.vm && job->spec.source_uri == spec.source_uri) {
      return core::Error("a move of VM " + spec.vm + " is already running", core::ErrorKind::kConflict);
    }
  }
  if (running >= kMaxRunning) return core::Error("too many moves are running", core::ErrorKind::kConflict);
  auto job = std::make_shared<Job>();
  job->record.id = std::to_string(next_id_++);
  job->record.vm = spec.vm;
  job->record.from = spec.from;
  job->record.to = spec.to;
  job->record.started_at = nowSeconds();
  job->spec = std::move(spec);
  jobs_[job->record.id] = job;
  order_.push_back(job->record.id);
  forgetOldJobs();
  job->worker = std::thread([this, job] { run(job); });
  return job->record.id;
}

core::Result<JobRecord> MoveJobs::Get(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto found = jobs_.find(id);
  if (found == jobs_.end()) return core::Error("unknown job " + id, core::ErrorKind::kNotFound);
  return found->second->record;
}

std::vector<JobRecord> MoveJobs::List() const {
  std::lock_guard lock(mutex_);
  std::vector<JobRecord> records;
  for (const auto& id : order_) records.push_back(jobs_.at(id)->record);
  return records;
}

core::Status MoveJobs::Cancel(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto found = jobs_.find(id);
  if (found == jobs_.end()) return core::Error("unknown job " + id, core::ErrorKind::kNotFound);
  found->second->cancel = true;
  return {};
}

core::Status MoveJobs::WaitPrepared(const std::string& id, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  auto found = jobs_.find(id);
  if (found == jobs_.end()) return core::Error("unknown job " + id, core::ErrorKind::kNotFound);
  std::shared_ptr<Job> job = found->second;
  changed_.wait_for(lock, limit, [&] { return job->moving || job->record.state != "running"; });
  if (!job->failure || job->moving) return {};
  const core::ErrorKind kind = job->failure->kind();
  const bool refused = kind == core::ErrorKind::kNotFound || kind == core::ErrorKind::kInvalidArgument ||
                       kind == core::ErrorKind::kConflict;
  if (refused) return *job->failure;
  return {};
}

void MoveJobs::update(const std::shared_ptr<Job>& job, const std::function<void(JobRecord&)>& change) {
  JobRecord copy;
  {
    std::lock_guard lock(mutex_);
    change(job->record);
    if (job->record.phase != "preparing") job->moving = true;
    copy = job->record;
  }
  changed_.notify_all();
  if (on_change_) on_change_(copy);
}

void MoveJobs::run(const std::shared_ptr<Job>& job) {
  namespace move = libvirtclient::move;
  auto moved = [&]() -> core::Result<move::MoveOutcome> {
    auto source = move::OpenHost(job->spec.source_uri);
    if (!source) return source.error().Wrap("connecting to host " + job->spec.from);
    auto target = move::OpenHost(job->spec.target_uri);
    if (!target) return target.error().Wrap("connecting to host " + job->spec.to);
    move::MoveRequest request{.vm = job->spec.vm,
                              .target_uri = job->spec.target_uri,
                              .source_uri = job->spec.source_uri,
                              .live = job->spec.live};
    return move::MoveVM(
        source->get(), target->get(), request,
        [&](const move::MoveProgress& progress) {
          update(job, [&](JobRecord& record) {
            record.phase = progress.phase;
            record.bytes_done = progress.bytes_done;
            record.bytes_total = progress.bytes_total;
          });
        },
        job->cancel);
  }();
  update(job, [&](JobRecord& record) {
    record.ended_at = nowSeconds();
    if (moved) {
      record.state = "done";
      record.phase = "done";
      if (moved->downtime_ms >= 0) record.downtime_ms = moved->downtime_ms;
      record.error = moved->warning;
    } else {
      record.state = move::IsCancelled(moved.error()) ? "cancelled" : "failed";
      job->failure = moved.error();
      record.error = moved.error().message();
    }
  });
}

void MoveJobs::forgetOldJobs() {
  std::size_t ended = 0;
  for (const auto& id : order_) ended += jobs_.at(id)->record.state != "running" ? 1 : 0;
  for (auto it = order_.begin(); ended > kKeptJobs && it != order_.end();) {
    auto& job = jobs_.at(*it);
    if (job->record.state == "running") {
      ++it;
      continue;
    }
    // It has ended: its thread only tells on_change_ (without the lock) and returns.
    if (job->worker.joinable()) job->worker.join();
    jobs_.erase(*it);
    it = order_.erase(it);
    --ended;
  }
}

}  // namespace tovik::server::jobs
