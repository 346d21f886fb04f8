#pragma once

// The request and reply bodies of the move and job routes.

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

constexpr auto JSONFields(core::JSONTag<MoveRequestBody>) {
  return std::tuple{core::Field("target", &MoveRequestBody::Target), core::Field("live", &MoveRequestBody::Live)};
}

constexpr auto JSONFields(core::JSONTag<JobStartedReply>) {
  return std::tuple{core::Field("job", &JobStartedReply::Job)};
}

}  // namespace tovik::server::jobs
