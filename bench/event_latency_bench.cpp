// Event latency: from a libvirt state change to the client reading its event
// on GET /api/events, against the same change seen by a plain libvirt
// callback on a connection of its own in the same process (the floor any
// libvirt client has). First on the test driver (test:///default), then a
// few start/destroy rounds of a tiny guest on qemu:///system when it can run.
//
//   build/bench/event_latency_bench [changes on the test driver = 200] [rounds on qemu:///system = 3]

#include <libvirt/libvirt.h>

#include <algorithm>
#include <chrono>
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
  std::size_t at = static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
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
  bool Next(Clock::time_point& when, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      {
        std::lock_guard lock(mutex_);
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

struct Figures {
  std::vector<double> stream;  // change → event read from the stream
  std::vector<double> direct;  // change → libvirt callback
  int lost = 0;
};

void print(const char* title, const Figures& figures) {
  double stream_p50 = percentile(figures.stream, 50);
  double direct_p50 = percentile(figures.direct, 50);
  std::printf("%s: %zu changes, %d without an event\n", title, figures.stream.size(), figures.lost);
  std::printf("  stream  p50 %8.3f ms  p99 %8.3f ms  max %8.3f ms\n", stream_p50, percentile(figures.stream, 99),
              percentile(figures.stream, 100));
  std::printf("  direct  p50 %8.3f ms  p99 %8.3f ms  max %8.3f ms\n", direct_p50, percentile(figures.direct, 99),
              percentile(figures.direct, 100));
  if (direct_p50 > 0) std::printf("  ratio stream/direct p50 %.2f\n", stream_p50 / direct_p50);
  std::printf("  target p99 <= 1000 ms: %s\n", percentile(figures.stream, 99) <= 1000 ? "met" : "MISSED");
}

// Runs change() count times; each change's event is awaited on both paths.
// The time base is the moment the change call returned (libvirt's state has
// changed by then), so a negative figure means the event came first.
template <typename Change>
Figures measure(EventStreamReader& reader, DirectWatcher& direct, int count, Change change,
                std::chrono::milliseconds limit) {
  Figures figures;
  for (int i = 0; i < count; ++i) {
    if (!change(i)) {
      ++figures.lost;
      continue;
    }
    Clock::time_point changed = Clock::now();
    auto event = reader.NextOfKind("domain", limit);
    Clock::time_point read = Clock::now();
    Clock::time_point called_back;
    bool direct_ok = direct.Next(called_back, limit);
    if (!event || !direct_ok) {
      ++figures.lost;
      continue;
    }
    figures.stream.push_back(millis(read - changed));
    figures.direct.push_back(millis(called_back - changed));
  }
  return figures;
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
  for (int i = 0; i < 100 && !server.server().events().monitor_connected(); ++i) std::this_thread::sleep_for(20ms);
  DirectWatcher direct(uri, "test");
  EventStreamReader reader(server.port(), "/api/events", {kBearer});
  reader.ReadHead();
  tovik::libvirtclient::ConnectPtr changes(virConnectOpen(uri.c_str()));
  tovik::libvirtclient::DomainPtr domain(virDomainLookupByName(changes.get(), "test"));
  if (!domain || !direct.ok() || reader.status() != 200) {
    std::printf("test driver: setup failed\n");
    return;
  }
  // "test" runs: every even change stops it, every odd one starts it.
  auto change = [&](int i) {
    return (i % 2 == 0 ? virDomainDestroy(domain.get()) : virDomainCreate(domain.get())) == 0;
  };
  Figures figures = measure(reader, direct, count, change, 2s);
  print("test:///default", figures);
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
  for (int i = 0; i < 250 && !server.server().events().monitor_connected(); ++i) std::this_thread::sleep_for(20ms);
  // Only this domain's events count: others may come and go on the shared daemon.
  DirectWatcher direct("qemu:///system", domain->name());
  EventStreamReader reader(server.port(), "/api/events", {kBearer});
  reader.ReadHead();
  Figures figures;
  for (int i = 0; i < rounds * 2; ++i) {
    bool ok = i % 2 == 0 ? static_cast<bool>(domain->Start()) : virDomainDestroy(domain->get()) == 0;
    if (!ok) {
      ++figures.lost;
      continue;
    }
    Clock::time_point changed = Clock::now();
    std::optional<tovik::testsupport::StreamEvent> event;
    while ((event = reader.NextOfKind("domain", 10s)) && event->json()["name"] != domain->name()) {
    }
    Clock::time_point read = Clock::now();
    Clock::time_point called_back;
    bool direct_ok = direct.Next(called_back, 10s);
    if (!event || !direct_ok) {
      ++figures.lost;
      continue;
    }
    figures.stream.push_back(millis(read - changed));
    figures.direct.push_back(millis(called_back - changed));
  }
  print("qemu:///system (tiny guest start/destroy)", figures);
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 200;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  benchTestDriver(count);
  benchSystem(rounds);
  return 0;
}
