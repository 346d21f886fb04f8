/*
 * Fills in a reply as a redirect or as a plain text error with its fixed headers.
 */
#include "server/http/reply.h"

namespace tovik::server::http {

void Reply::Redirect(std::string location, int status) {
  SetHeader("Location", std::move(location));
  status_ = status;
}

void WriteError(Reply& reply, std::string_view text, int status) {
  reply.SetHeader("Content-Type", "text/plain; charset=utf-8");
  reply.SetHeader("X-Content-Type-Options", "nosniff");
  reply.SetStatus(status);
  // Replaces what was written before; mutable_body() also drops a static body.
  reply.mutable_body().assign(text);
  reply.mutable_body().push_back('\n');
}

void WriteNotFound(Reply& reply) { WriteError(reply, "404 page not found", 404); }

}  // namespace tovik::server::http
