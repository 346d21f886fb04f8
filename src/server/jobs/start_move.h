#pragma once

// Starting the move of a VM of one registry host to another: the checks the
// request answers itself, then the job, waited for until it has passed its
// own checks (so a missing pool or a taken name is the request's refusal).

#include <string>

#include "core/result.h"
#include "server/hosts/host.h"
#include "server/hosts/host_set.h"
#include "server/jobs/job_requests.h"
#include "server/jobs/move_jobs.h"

namespace tovik::server::jobs {

// The new job's id. Errors: "unknown host NAME" (not found), "the VM is
// already on host NAME" (invalid argument), the VM's lookup error, and the
// job's refusals (see MoveJobs::Start and MoveJobs::WaitPrepared).
core::Result<std::string> StartMove(MoveJobs& jobs, const hosts::HostSet& registry, hosts::Host& from,
                                    const std::string& uuid, const MoveRequestBody& body);

}  // namespace tovik::server::jobs
