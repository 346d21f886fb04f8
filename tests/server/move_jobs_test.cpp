// Move jobs on libvirt's test driver: a move that cannot be done ends
// "failed" with the move's error, its record has every field of a job, and
// unknown ids are refused. (Moves that succeed or are cancelled need two real
// hosts: the system suite's move tests run them.)

#include "server/jobs/move_jobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace tovik::server::jobs {
namespace {

// The job's record once it ended (bounded wait).
JobRecord ended(const MoveJobs& jobs, const std::string& id) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto record = jobs.Get(id);
  while (record && record->state == "running" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    record = jobs.Get(id);
  }
  EXPECT_TRUE(record);
  return record ? *record : JobRecord{};
}

TEST(MoveJobsTest, AMoveThatCannotBeDoneEndsFailedWithItsError) {
  std::mutex mutex;
  std::vector<std::string> states;
  MoveJobs jobs([&](const JobRecord& record) {
    std::lock_guard lock(mutex);
    states.push_back(record.state);
  });
  struct Case {
    const char* vm;
    std::optional<bool> live;
    std::string error;
  };
  const std::vector<Case> cases{
      {"tovik-no-such-vm", std::nullopt, "VM tovik-no-such-vm not found"},
      {"test", false, "a cold move needs a stopped VM"},  // the test driver's running domain
  };
  for (const Case& refused : cases) {
    SCOPED_TRACE(refused.vm);
    auto id = jobs.Start({refused.vm, "local", "peer", "test:///default", "test:///default", refused.live});
    ASSERT_TRUE(id) << id.error().message();
    const JobRecord record = ended(jobs, *id);
    EXPECT_EQ(record.state, "failed");
    EXPECT_EQ(record.error, refused.error);
    EXPECT_GT(record.ended_at, 0);
    EXPECT_GE(record.ended_at, record.started_at);
  }
  std::lock_guard lock(mutex);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(), "failed");
  EXPECT_EQ(jobs.List().size(), 2U);
}

TEST(MoveJobsTest, TheRecordHasEveryFieldOfAJob) {
  JobRecord record{.id = "7", .vm = "web1", .from = "local", .to = "peer", .bytes_done = 5, .bytes_total = 9};
  const auto json = JobJSON(record);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "vm", "from", "to", "state", "phase", "bytesDone",
                                            "bytesTotal", "downtimeMs", "error", "startedAt", "endedAt"}));
  EXPECT_EQ(json["kind"], "move");
  EXPECT_EQ(json["state"], "running");
  EXPECT_TRUE(json["downtimeMs"].is_null());
  EXPECT_TRUE(json["endedAt"].is_null());
}

TEST(MoveJobsTest, UnknownJobsAreNotFound) {
  MoveJobs jobs;
  auto read = jobs.Get("42");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "unknown job 42");
  EXPECT_EQ(read.error().kind(), core::ErrorKind::kNotFound);
  auto cancelled = jobs.Cancel("42");
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind(), core::ErrorKind::kNotFound);
}

}  // namespace
}  // namespace tovik::server::jobs
