#pragma once

// The open console feeds of the process, one per pseudo-terminal path.
// Sessions join the feed of their path (opening it when none is open) and
// leave it; the last to leave closes the device.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/result.h"
#include "server/console/console_feed.h"

namespace tovik::server {

struct ConsoleSubscription {
  std::shared_ptr<ConsoleFeed> feed;
  int id = -1;
};

class ConsoleHub {
 public:
  // The feed of `path` (a new one when none is open or the open one reached
  // its end). `first` goes to the sink before any output. The error is the
  // device's open failure.
  core::Result<ConsoleSubscription> Join(const std::string& path, const ConsoleSink& sink, std::string_view first);
  // Stops delivering to the subscriber; the last one closes the device.
  void Leave(ConsoleSubscription& subscription);

  // Feeds open now (for tests).
  std::size_t open_feeds() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ConsoleFeed>, std::less<>> feeds_;
};

// The process's hub, used by the console WebSocket handler.
ConsoleHub& consoleHub();

}  // namespace tovik::server
