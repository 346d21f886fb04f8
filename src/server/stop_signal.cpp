/*
 * Passes a stop signal from the handler to a waiting thread through last_signal, where 0 means
 * empty, and a semaphore that wakes the waiter. SubscribeStopSignals must run before
 * WaitForStopSignal, since it initialises the semaphore.
 */
#include "server/stop_signal.h"

#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

namespace tovik::server {

namespace {

sem_t stop_semaphore;
std::atomic<int> last_signal{0};
std::once_flag subscribed;

void onStopSignal(int signal_number) {
  int expected = 0;
  // Room for one: a second signal before the first is taken is dropped.
  if (last_signal.compare_exchange_strong(expected, signal_number)) sem_post(&stop_semaphore);
}

void install() {
  // Comes before the sigaction calls, as a handler may run at once and post.
  sem_init(&stop_semaphore, 0, 0);
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

void SubscribeStopSignals() { std::call_once(subscribed, install); }

int WaitForStopSignal() {
  // Another handler can interrupt the wait; EINTR just waits again.
  while (sem_wait(&stop_semaphore) != 0 && errno == EINTR) {
  }
  return last_signal.exchange(0);
}

}  // namespace tovik::server
