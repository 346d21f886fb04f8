/*
 * Makes sure the process-wide libvirt loop has been started, then hands out a lease object.
 */
#include "libvirtclient/events/event_loop.h"

#include "libvirtclient/event_loop.h"

namespace tovik::libvirtclient::events {

std::shared_ptr<EventLoop> EventLoop::Acquire() {
  StartEventLoop();
  // Plain new, because std::make_shared cannot reach the private constructor.
  return std::shared_ptr<EventLoop>(new EventLoop());
}

}  // namespace tovik::libvirtclient::events
