#pragma once

// The audit of changes made through the API: every request of a method
// other than GET runs as its credential's actor (activity::ActingAs), so the
// entries the client adds carry the actor and the client's address. A request
// whose handler added none (a failure, or a change the client does not
// record) gets one entry of its own: the route's action ("Delete Network"
// for handleDeleteNetwork), its most specific path value as the target, and
// "Success" or "Failed" with the reply's error text as the message.

#include <string>
#include <string_view>

#include "activity/activity.h"
#include "server/http/reply.h"
#include "server/http/request.h"

namespace tovik::server {

// "handleCreateVMSnapshot" gives "Create VM Snapshot".
std::string AuditActionName(std::string_view handler_name);
// The "error" of a JSON error body, else the body's first line.
std::string ReplyErrorText(const http::Reply& reply);

// The entry of a finished request that recorded nothing itself.
void RecordAudit(activity::Log& log, std::string_view handler_name, std::string_view route_path,
                 const http::Request& request, const http::Reply& reply);

}  // namespace tovik::server
