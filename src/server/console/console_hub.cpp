#include "server/console/console_hub.h"

namespace tovik::server {

core::Result<ConsoleSubscription> ConsoleHub::Join(const std::string& path, const ConsoleSink& sink,
                                                   std::string_view first) {
  std::lock_guard lock(mutex_);
  auto found = feeds_.find(path);
  if (found == feeds_.end() || !found->second->alive()) {
    auto opened = ConsoleFeed::Open(path);
    if (!opened) return opened.error();
    // A feed that reached its end stays with its own sessions until they leave.
    feeds_[path] = std::shared_ptr<ConsoleFeed>(std::move(*opened));
    found = feeds_.find(path);
  }
  sink(first);
  ConsoleSubscription subscription{found->second, found->second->Subscribe(sink)};
  return subscription;
}

void ConsoleHub::Leave(ConsoleSubscription& subscription) {
  // The device is closed under the lock, so a session that joins next opens
  // it afresh and no reader of the old feed can take its output.
  std::lock_guard lock(mutex_);
  if (!subscription.feed) return;
  if (subscription.feed->Unsubscribe(subscription.id)) {
    auto found = feeds_.find(subscription.feed->path());
    if (found != feeds_.end() && found->second == subscription.feed) feeds_.erase(found);
  }
  subscription.feed.reset();
}

std::size_t ConsoleHub::open_feeds() const {
  std::lock_guard lock(mutex_);
  return feeds_.size();
}

ConsoleHub& consoleHub() {
  static ConsoleHub* hub = new ConsoleHub();  // lives to the end of the process
  return *hub;
}

}  // namespace tovik::server
