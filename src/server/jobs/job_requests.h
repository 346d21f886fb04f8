#pragma once

// The request and reply bodies of the move and job routes.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "core/json_codec.h"

namespace tovik::server::jobs {

// "live" unset: live when the VM runs.
struct MoveRequestBody {
  std::string Target;
  std::optional<bool> Live;
};

struct JobStartedReply {
  std::string Job;
};

// A job as GET /api/jobs/{id} answers it (JobJSON): downtimeMs is null until a
// live move ends, endedAt while the job runs.
struct JobReply {
  std::string Id;
  std::string Kind = "move";
  std::string VM;
  std::string From;
  std::string To;
  std::string State;
  std::string Phase;
  std::uint64_t BytesDone = 0;
  std::uint64_t BytesTotal = 0;
  std::optional<std::int64_t> DowntimeMs;
  std::string Error;
  std::int64_t StartedAt = 0;
  std::optional<std::int64_t> EndedAt;
};

constexpr auto JSONFields(core::JSONTag<MoveRequestBody>) {
  return std::tuple{core::Field("target", &MoveRequestBody::Target), core::Field("live", &MoveRequestBody::Live)};
}

constexpr auto JSONFields(core::JSONTag<JobReply>) {
  using T = JobReply;
  return std::tuple{core::Field("id", &T::Id),
                    core::Field("kind", &T::Kind),
                    core::Field("vm", &T::VM),
                    core::Field("from", &T::From),
                    core::Field("to", &T::To),
                    core::Field("state", &T::State),
                    core::Field("phase", &T::Phase),
                    core::Field("bytesDone", &T::BytesDone),
                    core::Field("bytesTotal", &T::BytesTotal),
                    core::Field("downtimeMs", &T::DowntimeMs),
                    core::Field("error", &T::Error),
                    core::Field("startedAt", &T::StartedAt),
                    core::Field("endedAt", &T::EndedAt)};
}

constexpr auto JSONFields(core::JSONTag<JobStartedReply>) {
  return std::tuple{core::Field("job", &JobStartedReply::Job)};
}

}  // namespace tovik::server::jobs
