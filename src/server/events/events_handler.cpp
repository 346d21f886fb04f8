// GET /api/events: the live event stream (Server-Sent Events). The
// connection leaves the HTTP layer once the subscription is granted, so the
// layer's idle and request limits do not cut it; each write still has the
// server's write limit, so a client that stops reading is let go.

#include <optional>
#include <string>

#include "server/events/event_stream.h"
#include "server/handlers.h"
#include "server/reply.h"
#include "server/server.h"

namespace tovik::server {

namespace {

// Browsers' EventSource sends the header on reconnect; the query parameter
// serves a page that opens a fresh EventSource after its own reload.
std::optional<std::string> lastEventID(const http::Request& request) {
  if (request.headers().Has("Last-Event-ID")) return request.Header("Last-Event-ID");
  if (request.query().Has("lastEventId")) return request.query().Get("lastEventId");
  return std::nullopt;
}

}  // namespace

Outcome handleGetEvents(Server& server, http::Request& request) {
  std::shared_ptr<events::EventHub> hub = server.events().hub();
  auto subscription = hub->Subscribe(lastEventID(request));
  if (!subscription) return JSONError(subscription.error().message(), Refusal::kUnavailable);
  std::shared_ptr<http::TakenStream> taken =
      request.connection() ? request.connection()->TakeOverStream() : std::shared_ptr<http::TakenStream>();
  if (!taken) {
    hub->Unsubscribe(*subscription);
    return InternalError(core::Error("the event stream cannot take the connection over"));
  }
  http::StreamSocket socket(std::move(taken));
  events::StreamTiming timing{.keep_alive = server.events().keep_alive(),
                              .write_limit = server.http_options().write_timeout};
  events::RunEventStream(*hub, *subscription, socket, request.version(), timing);
  return TakenOver();
}

}  // namespace tovik::server
