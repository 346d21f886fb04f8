#pragma once

// Watches one hypervisor for changes on a connection of its own: VM
// lifecycle, guest-agent lifecycle and device events, network and storage
// pool lifecycle. Events arrive on libvirt's default event loop and go to a
// sink as plain values. When the connection is lost the monitor opens a new
// one every second until it succeeds, subscribes again and sends a kReset
// event.

#include <chrono>
#include <memory>
#include <string>

#include "libvirtclient/events/event.h"

namespace tovik::libvirtclient::events {

class EventLoop;

struct MonitorOptions {
  std::chrono::milliseconds reconnect_interval = std::chrono::seconds(1);
};

class EventMonitor {
 public:
  // Starts at once on a thread of its own: connects to uri ("" lets libvirt
  // choose), retrying until it can. The sink runs on the monitor's threads.
  EventMonitor(std::string uri, EventSink sink, MonitorOptions options = {});
  // Stops.
  ~EventMonitor();
  EventMonitor(const EventMonitor&) = delete;
  EventMonitor& operator=(const EventMonitor&) = delete;

  // Unsubscribes, closes the connection and ends the threads; no event
  // reaches the sink after it returns. Idempotent.
  void Stop();

  // Whether the monitor's connection is open and subscribed.
  bool Connected() const;
  // The UUID of the VM of that name; "" when there is none or the monitor
  // is not connected.
  std::string DomainUUID(const std::string& name) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<EventLoop> loop_;  // released after the connection is closed
};

}  // namespace tovik::libvirtclient::events
