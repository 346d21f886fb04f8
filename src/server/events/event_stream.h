#pragma once

// Sends one subscription's frames down an event stream until the client
// goes, the subscription ends or a write does not finish in time, on the
// connection's I/O thread: an open stream holds no thread.

#include <chrono>
#include <memory>
#include <string>

#include "server/events/event_hub.h"
#include "server/http/request.h"

namespace tovik::server::events {

struct StreamTiming {
  std::chrono::milliseconds keep_alive = std::chrono::seconds(15);   // a comment after this long without a write
  std::chrono::milliseconds write_limit = std::chrono::seconds(30);  // for each write to be taken
};

// The head of the reply and the stream's first lines ("retry: 3000").
std::string StreamHead(int http_version);

// Writes the head, then frames and keep-alive comments, and returns at once.
// Ends (unsubscribed, socket closed) when the subscription ends, the client
// closes or sends more than a little, or a write is not taken within the limit.
void StartEventStream(const std::shared_ptr<EventHub>& hub, const std::shared_ptr<Subscription>& subscription,
                      std::shared_ptr<http::TakenStream> taken, int http_version, const StreamTiming& timing);

}  // namespace tovik::server::events
