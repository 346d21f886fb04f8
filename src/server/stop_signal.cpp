#include "server/stop_signal.h"

#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

namespace tovik::server {

namespace {

sem_t signal_semaphore;
std::atomic<bool> stop_pending{false};
std::atomic<bool> reload_pending{false};
std::once_flag subscribed;

void onSignal(int signal_number) {
  std::atomic<bool>& pending = signal_number == SIGHUP ? reload_pending : stop_pending;
  // One post per pending flag: signals repeated before they are taken add nothing.
  if (!pending.exchange(true)) sem_post(&signal_semaphore);
}

void install() {
  sem_init(&signal_semaphore, 0, 0);
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

}  // namespace

void SubscribeStopSignals() { std::call_once(subscribed, install); }

void IgnoreBrokenPipes() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

ServerSignal WaitForServerSignal() {
  for (;;) {
    while (sem_wait(&signal_semaphore) != 0 && errno == EINTR) {
    }
    if (stop_pending.exchange(false)) return ServerSignal::kStop;
    if (reload_pending.exchange(false)) return ServerSignal::kReload;
  }
}

}  // namespace tovik::server
