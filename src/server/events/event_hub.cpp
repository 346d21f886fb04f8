/*
 * Numbers events, formats each as a server-sent event frame and queues it for the subscribers.
 * Publish also keeps recent frames so that a reconnecting client can resume from its last event
 * id. A reader waits on its subscription's eventfd and then calls Take. One mutex covers ids,
 * replay and queues, so the order in which events are queued matches their ids.
 */
#include "server/events/event_hub.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <ctime>

#include "core/json.h"

namespace tovik::server::events {

namespace {

// Bounds overflow_resume_, whose entries are not removed when a client resumes.
constexpr std::size_t kOverflowResumeEntries = 64;

std::string utcText(std::int64_t seconds) {
  std::time_t when = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&when, &parts);
  char text[32];
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return std::string(text, length);
}

// The whole text must be a decimal number that fits 64 bits: "42" gives 42, while "", "-1" and
// "42x" give nothing.
std::optional<std::uint64_t> parseID(const std::string& text) {
  std::uint64_t id = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

FramePtr FormatFrame(std::uint64_t id, const EventFields& fields) {
  nlohmann::ordered_json data = {{"id", id},
                                 {"kind", fields.kind},
                                 {"type", fields.type},
                                 {"uuid", fields.uuid},
                                 {"name", fields.name},
                                 {"state", fields.state},
                                 {"time", utcText(fields.time)}};
  if (fields.extra.is_object()) {
    // An extra key with the name of a standard field replaces that field in the data, but not in
    // the frame's id or event line.
    for (const auto& [key, value] : fields.extra.items()) data[key] = value;
  }
  auto frame = std::make_shared<Frame>();
  frame->id = id;
  // The kind is this program's own text; the data line is JSON on one line.
  frame->text = "id: " + std::to_string(id) + "\nevent: " + fields.kind + "\ndata: " + core::DumpJSON(data) + "\n\n";
  return frame;
}

void Subscription::signal() {
  // An eventfd adds up its writes, so several signals before a Take make one wake-up.
  std::uint64_t one = 1;
  (void)::write(wake_.get(), &one, sizeof one);
}

EventHub::EventHub(HubLimits limits) : limits_(limits) {}

// Draws its id from the same sequence as the events, so the caller must hold mutex_. Control
// frames do not enter the replay.
FramePtr EventHub::controlFrame(const char* kind) {
  EventFields fields;
  fields.kind = kind;
  fields.time = now();
  return FormatFrame(nextID(), fields);
}

std::uint64_t EventHub::Publish(const EventFields& fields) {
  std::lock_guard lock(mutex_);
  std::uint64_t id = nextID();
  FramePtr frame = FormatFrame(id, fields);
  replay_.push_back(frame);
  while (replay_.size() > limits_.replay) {
    // With room for 3 frames, publishing ids 1 to 4 evicts 1. A client that last saw 1 can still
    // resume with 2, 3 and 4; one that last saw 0 gets a reset.
    evicted_through_ = replay_.front()->id;
    replay_.pop_front();
  }
  for (const auto& subscriber : subscribers_) deliver(*subscriber, frame);
  // Ended subscribers are removed after the loop, since erasing inside it would invalidate the
  // iteration. Their readers can still Take what is queued.
  std::erase_if(subscribers_, [](const auto& subscriber) { return subscriber->ended_; });
  return id;
}

void EventHub::deliver(Subscription& subscription, const FramePtr& frame) {
  if (subscription.ended_) return;
  if (subscription.queue_.size() >= limits_.queue) {
    // With a queue limit of 2 and frames 5 and 6 waiting, event 7 does not fit. The overflow frame
    // takes the next id, 8, and 8 is mapped to 6, so a client that reconnects with 8 is replayed
    // 7.
    std::uint64_t last_given = subscription.queue_.empty() ? frame->id - 1 : subscription.queue_.back()->id;
    FramePtr overflow = controlFrame("overflow");
    overflow_resume_[overflow->id] = last_given;
    while (overflow_resume_.size() > kOverflowResumeEntries) overflow_resume_.erase(overflow_resume_.begin());
    subscription.queue_.push_back(std::move(overflow));
    subscription.ended_ = true;
  } else {
    subscription.queue_.push_back(frame);
  }
  subscription.signal();
}

void EventHub::queueReplay(Subscription& subscription, const std::optional<std::string>& last_event_id) {
  if (!last_event_id) return;
  std::optional<std::uint64_t> last = parseID(*last_event_id);
  if (last) {
    if (auto resume = overflow_resume_.find(*last); resume != overflow_resume_.end()) last = resume->second;
  }
  // A reset goes out when a gapless replay is impossible: the id is unreadable, was not yet
  // issued, or lies before the last evicted frame.
  if (!last || *last > sequence_ || *last < evicted_through_) {
    subscription.backlog_.push_back(controlFrame("reset"));
    return;
  }
  for (const FramePtr& frame : replay_) {
    if (frame->id > *last) subscription.backlog_.push_back(frame);
  }
}

core::Result<std::shared_ptr<Subscription>> EventHub::Subscribe(const std::optional<std::string>& last_event_id) {
  std::lock_guard lock(mutex_);
  if (closed_) return core::Error("event stream closed", core::ErrorKind::kUnavailable);
  if (subscribers_.size() >= limits_.subscribers) {
    return core::Error(std::string(kTooManySubscribers), core::ErrorKind::kUnavailable);
  }
  core::UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake.valid()) return core::Error("event stream: no wake-up descriptor", core::ErrorKind::kUnavailable);
  std::shared_ptr<Subscription> subscription(new Subscription(std::move(wake)));
  // Replay and registration share one lock, so no event published between them is missed or sent
  // twice.
  queueReplay(*subscription, last_event_id);
  if (!subscription->backlog_.empty()) subscription->signal();
  subscribers_.push_back(subscription);
  return subscription;
}

void EventHub::Unsubscribe(const std::shared_ptr<Subscription>& subscription) {
  std::lock_guard lock(mutex_);
  // Also fine for a subscriber that Publish or Close has already removed: the erase then finds
  // nothing.
  subscription->ended_ = true;
  std::erase(subscribers_, subscription);
}

std::vector<FramePtr> EventHub::Take(Subscription& subscription, bool& ended) {
  std::uint64_t count = 0;
  (void)::read(subscription.wake_fd(), &count, sizeof count);  // cleared before looking, so no wake-up is lost
  std::lock_guard lock(mutex_);
  std::vector<FramePtr> frames = std::move(subscription.backlog_);
  subscription.backlog_.clear();
  // The backlog goes first because its frames were queued at subscription, before any live one.
  frames.insert(frames.end(), subscription.queue_.begin(), subscription.queue_.end());
  subscription.queue_.clear();
  // Can be true together with final frames, such as the overflow notice, so the caller should send
  // those before it stops.
  ended = subscription.ended_;
  return frames;
}

void EventHub::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (const auto& subscriber : subscribers_) {
    // Queued frames stay available; the signal wakes idle readers so that they see the end.
    subscriber->ended_ = true;
    subscriber->signal();
  }
  subscribers_.clear();
}

std::size_t EventHub::subscriber_count() const {
  std::lock_guard lock(mutex_);
  return subscribers_.size();
}

}  // namespace tovik::server::events
