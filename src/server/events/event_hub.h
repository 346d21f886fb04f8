#pragma once

// The event hub of the server: every change gets the next sequence number
// and is formatted once as a Server-Sent Events frame; the last frames stay
// in a replay buffer for clients that reconnect, and each subscriber has a
// bounded queue of its own. Publishing never blocks on a subscriber: one
// whose queue is full gets a last "overflow" frame and is dropped.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "core/unique_fd.h"

namespace tovik::server::events {

struct HubLimits {
  std::size_t replay = 1024;     // frames kept for Last-Event-ID
  std::size_t queue = 256;       // frames waiting for one subscriber
  std::size_t subscribers = 64;  // open subscriptions
};

inline constexpr std::string_view kTooManySubscribers = "too many event subscribers";

// One change as published. The JSON object of a frame has "id", "kind",
// "type", "uuid", "name", "state", "time" in that order, then extra's keys.
struct EventFields {
  std::string kind;
  std::string type;
  std::string uuid;
  std::string name;
  std::string state;
  std::int64_t time = 0;  // seconds since the Unix epoch
  nlohmann::ordered_json extra = nlohmann::ordered_json::object();
};

struct Frame {
  std::uint64_t id = 0;
  std::string text;  // "id: …\nevent: …\ndata: {…}\n\n"
};
using FramePtr = std::shared_ptr<const Frame>;

// The frame of an event with that id ("time" as RFC 3339 UTC, seconds).
FramePtr FormatFrame(std::uint64_t id, const EventFields& fields);

class EventHub;

// One client's view of the hub. Its wake descriptor is readable while
// frames wait or once the subscription has ended.
class Subscription {
 public:
  int wake_fd() const { return wake_.get(); }

 private:
  friend class EventHub;
  explicit Subscription(core::UniqueFd wake) : wake_(std::move(wake)) {}
  void signal();

  core::UniqueFd wake_;
  // Guarded by the hub's mutex.
  std::vector<FramePtr> backlog_;  // replay frames: not counted against the queue
  std::deque<FramePtr> queue_;
  bool ended_ = false;
};

class EventHub {
 public:
  explicit EventHub(HubLimits limits = {});
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // Numbers, formats, buffers and fans out one event; its id.
  std::uint64_t Publish(const EventFields& fields);

  // A new subscription. With last_event_id (a client's Last-Event-ID), the
  // buffered frames after it come first; an id the buffer no longer covers,
  // one this hub never gave out or one that is not a number gets a "reset"
  // frame instead. Errors (kind kUnavailable): kTooManySubscribers, or the
  // hub is closed.
  core::Result<std::shared_ptr<Subscription>> Subscribe(const std::optional<std::string>& last_event_id);
  void Unsubscribe(const std::shared_ptr<Subscription>& subscription);
  // The frames waiting for a subscription, oldest first; ended tells whether
  // no more will come (dropped, or the hub closed).
  std::vector<FramePtr> Take(Subscription& subscription, bool& ended);

  // Ends every subscription and refuses new ones.
  void Close();

  std::size_t subscriber_count() const;

 private:
  std::uint64_t nextID() { return ++sequence_; }
  FramePtr controlFrame(const char* kind);
  void queueReplay(Subscription& subscription, const std::optional<std::string>& last_event_id);
  void deliver(Subscription& subscription, const FramePtr& frame);

  HubLimits limits_;
  mutable std::mutex mutex_;
  std::uint64_t sequence_ = 0;
  std::uint64_t evicted_through_ = 0;  // the newest id no longer in the buffer
  std::deque<FramePtr> replay_;
  // The id of an "overflow" frame → the last id its subscriber was given,
  // so that resuming from it replays what the subscriber missed.
  std::map<std::uint64_t, std::uint64_t> overflow_resume_;
  std::vector<std::shared_ptr<Subscription>> subscribers_;
  bool closed_ = false;
};

}  // namespace tovik::server::events
