// The move route and the job routes: start a move of a VM to another host of
// the registry, read the jobs, cancel one.

#include <string>

#include "server/jobs/job_handlers.h"
#include "server/jobs/job_requests.h"
#include "server/jobs/move_jobs.h"
#include "server/jobs/start_move.h"
#include "server/outcome.h"
#include "server/reply.h"
#include "server/server.h"

namespace tovik::server {

Outcome handleMoveVM(Server& server, http::Request& request) {
  auto body = DecodeBody<jobs::MoveRequestBody>(request);
  if (!body || body->Target.empty()) return JSONError("Invalid request body", Refusal::kInvalid);
  auto started =
      jobs::StartMove(server.move_jobs(), server.hosts(), server.host(request), request.PathParam("uuid"), *body);
  if (!started) return JSONError(started.error());
  return RecordReply(jobs::JobStartedReply{*started}, 202);
}

Outcome handleGetJobs(Server& server, http::Request&) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const jobs::JobRecord& job : server.move_jobs().List()) list.push_back(jobs::JobJSON(job));
  return JSONReply(list);
}

Outcome handleGetJob(Server& server, http::Request& request) {
  auto job = server.move_jobs().Get(request.PathParam("id"));
  if (!job) return JSONError(job.error());
  return JSONReply(jobs::JobJSON(*job));
}

Outcome handleCancelJob(Server& server, http::Request& request) {
  core::Status cancelled = server.move_jobs().Cancel(request.PathParam("id"));
  if (!cancelled) return JSONError(cancelled.error());
  return EmptyReply(204);
}

}  // namespace tovik::server
