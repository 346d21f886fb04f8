#pragma once

// The event monitor's hold on libvirt's default event loop: the process-wide
// loop (libvirtclient/event_loop.h) is registered and running while anyone
// holds a lease, and stays so for the rest of the process.

#include <memory>

namespace tovik::libvirtclient::events {

class EventLoop {
 public:
  // Starts the loop on the first call. Call before opening a connection
  // whose events or keep-alive the loop should serve.
  static std::shared_ptr<EventLoop> Acquire();

  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  ~EventLoop() = default;

 private:
  EventLoop() = default;
};

}  // namespace tovik::libvirtclient::events
