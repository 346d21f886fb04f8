#pragma once

// The handlers of the move and job routes.

#include "server/handlers.h"

namespace tovik::server {

Outcome handleMoveVM(Server& server, http::Request& request);
Outcome handleGetJobs(Server& server, http::Request& request);
Outcome handleGetJob(Server& server, http::Request& request);
Outcome handleCancelJob(Server& server, http::Request& request);

}  // namespace tovik::server
