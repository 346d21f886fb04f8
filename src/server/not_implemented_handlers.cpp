#include "server/handlers.h"
#include "server/reply.h"

namespace tovik::server {

void SendNotImplemented(http::Reply& reply) { SendError(reply, "not implemented", Refusal::kNotImplemented); }

// Handlers whose family is not built yet. A family's file defines its handlers
// and they leave this list.
#define TOVIK_NOT_IMPLEMENTED(name) \
  void name(Server&, http::Request&, http::Reply& reply) { SendNotImplemented(reply); }

#undef TOVIK_NOT_IMPLEMENTED

}  // namespace tovik::server
