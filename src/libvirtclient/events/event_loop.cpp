#include "libvirtclient/events/event_loop.h"

#include <libvirt/libvirt.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "libvirtclient/errors.h"

namespace tovik::libvirtclient::events {

namespace {

// One loop thread at a time: a new lease waits until an old loop's thread
// has ended, since libvirt refuses to run the loop on two threads.
std::mutex lease_mutex;
std::condition_variable loop_ended;
std::weak_ptr<EventLoop> current_loop;
bool loop_running = false;

void registerOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    InitializeLibvirt();
    virEventRegisterDefaultImpl();
  });
}

void ignoreTimeout(int /*timer*/, void* /*opaque*/) {}

}  // namespace

std::shared_ptr<EventLoop> EventLoop::Acquire() {
  registerOnce();
  std::unique_lock lock(lease_mutex);
  if (auto loop = current_loop.lock()) return loop;
  loop_ended.wait(lock, [] { return !loop_running; });
  std::shared_ptr<EventLoop> loop(new EventLoop());
  loop_running = true;
  current_loop = loop;
  return loop;
}

EventLoop::EventLoop() : thread_([this] { run(); }) {}

void EventLoop::run() {
  while (!stopping_.load()) {
    // A failing iteration (none is expected) must not spin.
    if (virEventRunDefaultImpl() < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

EventLoop::~EventLoop() {
  stopping_.store(true);
  // A timer due at once ends the iteration the thread is blocked in.
  int wake = virEventAddTimeout(0, ignoreTimeout, nullptr, nullptr);
  if (thread_.joinable()) thread_.join();
  if (wake >= 0) virEventRemoveTimeout(wake);
  std::lock_guard lock(lease_mutex);
  loop_running = false;
  loop_ended.notify_all();
}

}  // namespace tovik::libvirtclient::events
