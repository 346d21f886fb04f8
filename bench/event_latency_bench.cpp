// Event latency: from a libvirt state change to the client reading its event
// on GET /api/events, against the same change seen by a plain libvirt
// callback on a connection of its own in the same process (the floor any
// libvirt client has). First on the test driver (test:///default), then a
// few start/destroy rounds of a tiny guest on qemu:///system when it can run.
//
//   build/bench/event_latency_bench [changes on the test driver = 200] [rounds on qemu:///system = 3]

#include <libvirt/libvirt.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libvirtclient/client.h"
#include "libvirtclient/events/event_loop.h"
#include "libvirtclient/handles.h"
#include "server/support/event_stream_reader.h"
#include "support/running_server.h"
#include "support/system_environment.h"
#include "support/test_domain.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tovik::testsupport::EventStreamReader;

const std::string kBearer = std::string("Authorization: Bearer ") + tovik::testsupport::kTestAPIKey;

double millis(Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto at = static_cast<std::size_t>(std::lround(p / 100.0 * static_cast<double>(values.size() - 1)));
  return values[std::min(at, values.size() - 1)];
}

// A lifecycle callback on a connection of its own: when each event arrived.
class DirectWatcher {
 public:
  DirectWatcher(const std::string& uri, std::string name)
      : loop_(tovik::libvirtclient::events::EventLoop::Acquire()), name_(std::move(name)) {
    connection_.reset(virConnectOpen(uri.c_str()));
    if (connection_) {
      id_ = virConnectDomainEventRegisterAny(connection_.get(), nullptr, VIR_DOMAIN_EVENT_ID_LIFECYCLE,
                                             VIR_DOMAIN_EVENT_CALLBACK(onEvent), this, nullptr);
    }
  }
  ~DirectWatcher() {
    if (id_ >= 0) virConnectDomainEventDeregisterAny(connection_.get(), id_);
  }
  bool ok() const { return id_ >= 0; }
  // The arrival time of the next event not taken yet, waiting up to limit.
  // The first arrival at or after `after` (earlier ones are dropped: a
  // change may bring more than one event), waiting up to limit.
  bool Next(Clock::time_point after, Clock::time_point& when, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      {
        std::lock_guard lock(mutex_);
        while (taken_ < arrivals_.size() && arrivals_[taken_] < after) ++taken_;
        if (taken_ < arrivals_.size()) {
          when = arrivals_[taken_++];
          return true;
        }
      }
      std::this_thread::sleep_for(100us);
    }
    return false;
  }

 private:
  static int onEvent(virConnectPtr, virDomainPtr domain, int, int, void* opaque) {
    auto* self = static_cast<DirectWatcher*>(opaque);
    if (self->name_ != virDomainGetName(domain)) return 0;
    std::lock_guard lock(self->mutex_);
    self->arrivals_.push_back(Clock::now());
    return 0;
  }

  std::shared_ptr<tovik::libvirtclient::events::EventLoop> loop_;
  std::string name_;
  tovik::libvirtclient::ConnectPtr connection_;
  int id_ = -1;
  std::mutex mutex_;
  std::vector<Clock::time_point> arrivals_;
  std::size_t taken_ = 0;
};

// Reads the stream on a thread of its own and notes when each event of the
// VM arrived.
class StreamWatcher {
 public:
  StreamWatcher(int port, std::string name) : reader_(port, "/api/events", {kBearer}), name_(std::move(name)) {
    reader_.ReadHead();
    if (reader_.status() == 200) thread_ = std::thread([this] { run(); });
  }
  ~StreamWatcher() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool ok() const { return reader_.status() == 200; }
  // The first arrival at or after `after` (earlier ones are dropped: a
  // change may bring more than one event), waiting up to limit.
  bool Next(Clock::time_point after, Clock::time_point& when, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      {
        std::lock_guard lock(mutex_);
        while (taken_ < arrivals_.size() && arrivals_[taken_] < after) ++taken_;
        if (taken_ < arrivals_.size()) {
          when = arrivals_[taken_++];
          return true;
        }
      }
      std::this_thread::sleep_for(100us);
    }
    return false;
  }

 private:
  void run() {
    while (!stopping_) {
      auto event = reader_.NextOfKind("domain", 200ms);
      if (!event || event->json()["name"] != name_) continue;
      std::lock_guard lock(mutex_);
      arrivals_.push_back(Clock::now());
    }
  }

  EventStreamReader reader_;
  std::string name_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<Clock::time_point> arrivals_;
  std::size_t taken_ = 0;
  std::thread thread_;
};

struct Figures {
  std::vector<double> stream;  // change call began → event read off the stream
  std::vector<double> direct;  // change call began → plain libvirt callback
  std::vector<double> added;   // stream − direct: what the server adds
  int lost = 0;
};

void line(const char* label, const std::vector<double>& values) {
  std::printf("  %-28s p50 %9.3f ms  p99 %9.3f ms  max %9.3f ms\n", label, percentile(values, 50),
              percentile(values, 99), percentile(values, 100));
}

void print(const char* title, const Figures& figures) {
  std::printf("%s: %zu changes, %d without an event\n", title, figures.stream.size(), figures.lost);
  line("change -> stream reader", figures.stream);
  line("change -> libvirt callback", figures.direct);
  line("added by the server", figures.added);
  double direct_p50 = percentile(figures.direct, 50);
  if (direct_p50 > 0) std::printf("  ratio stream/direct p50 %.2f\n", percentile(figures.stream, 50) / direct_p50);
}

// The target (p99 <= 1 s from the state change to the reader) on the
// figure that measures it: from the call on the test driver, whose calls
// change the state at once; from libvirt's own callback on qemu:///system,
// whose start call includes QEMU's start-up before the state changes.
void target(const std::vector<double>& values) {
  std::printf("  target p99 <= 1000 ms: %s (p99 %.3f ms)\n", percentile(values, 99) <= 1000 ? "met" : "MISSED",
              percentile(values, 99));
}

// Runs change(i) count times; each change's event is awaited on both paths,
// timed from the moment the change call began.
template <typename Change>
Figures measure(StreamWatcher& stream, DirectWatcher& direct, int count, Change change,
                std::chrono::milliseconds limit) {
  Figures figures;
  for (int i = 0; i < count; ++i) {
    Clock::time_point began = Clock::now();
    if (!change(i)) {
      ++figures.lost;
      continue;
    }
    Clock::time_point streamed;
    Clock::time_point called_back;
    bool stream_ok = stream.Next(began, streamed, limit);
    bool direct_ok = direct.Next(began, called_back, limit);
    if (!stream_ok || !direct_ok) {
      ++figures.lost;
      continue;
    }
    figures.stream.push_back(millis(streamed - began));
    figures.direct.push_back(millis(called_back - began));
    figures.added.push_back(millis(streamed - called_back));
  }
  return figures;
}

void waitForMonitor(tovik::testsupport::RunningServer& server) {
  for (int i = 0; i < 250 && !server.server().events().monitor_connected(); ++i) std::this_thread::sleep_for(20ms);
}

void benchTestDriver(int count) {
  const std::string uri = "test:///default";
  auto client = tovik::libvirtclient::NewClient(uri, "isos", "templates");
  if (!client) {
    std::printf("test driver: %s\n", client.error().message().c_str());
    return;
  }
  tovik::testsupport::RunningServerOptions options;
  options.events = {.watch_hypervisor = true, .libvirt_uri = uri};
  tovik::testsupport::RunningServer server(**client, options);
  waitForMonitor(server);
  DirectWatcher direct(uri, "test");
  StreamWatcher stream(server.port(), "test");
  tovik::libvirtclient::ConnectPtr changes(virConnectOpen(uri.c_str()));
  tovik::libvirtclient::DomainPtr domain(virDomainLookupByName(changes.get(), "test"));
  if (!domain || !direct.ok() || !stream.ok()) {
    std::printf("test driver: setup failed\n");
    return;
  }
  // "test" runs: every even change stops it, every odd one starts it.
  auto change = [&](int i) {
    return (i % 2 == 0 ? virDomainDestroy(domain.get()) : virDomainCreate(domain.get())) == 0;
  };
  Figures figures = measure(stream, direct, count, change, 2s);
  print("test:///default", figures);
  target(figures.stream);
}

void benchSystem(int rounds) {
  auto connection = tovik::testsupport::OpenSystemConnection();
  if (!connection) {
    std::printf("qemu:///system: skipped (%s)\n", connection.error().message().c_str());
    return;
  }
  auto domain = tovik::testsupport::TestDomain::Define(connection->get(), {.purpose = "eventbench"});
  if (!domain) {
    std::printf("qemu:///system: skipped (%s)\n", domain.error().message().c_str());
    return;
  }
  auto client = tovik::testsupport::OpenSystemClient();
  if (!client) {
    std::printf("qemu:///system: skipped (%s)\n", client.error().message().c_str());
    return;
  }
  tovik::testsupport::RunningServerOptions options;
  options.events = {.watch_hypervisor = true, .libvirt_uri = "qemu:///system"};
  tovik::testsupport::RunningServer server(**client, options);
  waitForMonitor(server);
  // Only this domain's events count: others come and go on the shared daemon.
  DirectWatcher direct("qemu:///system", domain->name());
  StreamWatcher stream(server.port(), domain->name());
  if (!direct.ok() || !stream.ok()) {
    std::printf("qemu:///system: setup failed\n");
    return;
  }
  auto change = [&](int i) {
    return i % 2 == 0 ? static_cast<bool>(domain->Start()) : virDomainDestroy(domain->get()) == 0;
  };
  Figures figures = measure(stream, direct, rounds * 2, change, 30s);
  print("qemu:///system (tiny guest start/destroy)", figures);
  target(figures.added);
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 200;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  benchTestDriver(count);
  benchSystem(rounds);
  return 0;
}
