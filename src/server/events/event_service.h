#pragma once

// The server's live events: the hub, the hypervisor monitor feeding it and
// the activity log's entries, from start until Stop.

#include <chrono>
#include <memory>
#include <string>

#include "activity/activity.h"
#include "server/events/event_hub.h"

namespace tovik::libvirtclient::events {
class EventMonitor;
struct Event;
}  // namespace tovik::libvirtclient::events

namespace tovik::server::events {

struct EventOptions {
  bool watch_hypervisor = false;          // run a monitor on a connection of its own
  std::string libvirt_uri;                // its URI ("" lets libvirt choose)
  activity::Log* activity_log = nullptr;  // entries become "activity" events; must outlive Stop
  std::chrono::milliseconds keep_alive = std::chrono::seconds(15);
  HubLimits limits;
};

// The fields of a monitor's event ("reset" with empty texts).
EventFields FieldsOf(const libvirtclient::events::Event& event);
// The fields of an activity entry; uuid is the VM's, "" when unknown.
EventFields FieldsOf(const core::ActivityEvent& entry, std::string uuid);

class EventService {
 public:
  explicit EventService(const EventOptions& options);
  ~EventService();
  EventService(const EventService&) = delete;
  EventService& operator=(const EventService&) = delete;

  // Detaches from the activity log, stops the monitor and ends every
  // stream. Idempotent.
  void Stop();

  const std::shared_ptr<EventHub>& hub() const { return hub_; }
  std::chrono::milliseconds keep_alive() const { return keep_alive_; }
  // Whether the hypervisor monitor is connected and subscribed.
  bool monitor_connected() const;

 private:
  std::shared_ptr<EventHub> hub_;
  std::chrono::milliseconds keep_alive_;
  activity::Log* activity_log_;
  std::unique_ptr<libvirtclient::events::EventMonitor> monitor_;
};

}  // namespace tovik::server::events
