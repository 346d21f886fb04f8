#pragma once

// libvirt's default event loop: registered once per process, run by one
// thread of its own for as long as anyone holds a lease on it.

#include <atomic>
#include <memory>
#include <thread>

namespace tovik::libvirtclient::events {

class EventLoop {
 public:
  // The running loop (registered and started on the first call, or again
  // after every earlier lease was given back). Call before opening a
  // connection whose events or keep-alive should be served by the loop.
  static std::shared_ptr<EventLoop> Acquire();

  // Wakes the loop and joins its thread. Never run on the loop's own thread.
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

 private:
  EventLoop();
  void run();

  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace tovik::libvirtclient::events
