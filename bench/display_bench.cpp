// Display bridge cost: RFB update round trips and full-screen throughput
// through the WebSocket bridge against the same requests straight on a
// display socket of libvirt (virDomainOpenGraphicsFD), in the same run, on a
// running tiny guest with a VNC display on qemu:///system.
//
// The tiny guest's screen is VGA text mode (720x400) and no program reads its
// keyboard, so a key press changes nothing on screen: latency is measured
// from a non-incremental update request of a 16x16 corner to its update (the
// same path a key's echo takes back), throughput with full raw updates of
// the whole screen. Targets: p99 <= direct + 2 ms; bytes/s >= 0.9 x direct.
//
//   build/bench/display_bench [round trips = 300] [full updates = 60]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_line.h"
#include "libvirtclient/client.h"
#include "support/rfb_viewer.h"
#include "support/running_server.h"
#include "support/system_environment.h"
#include "support/test_domain.h"

namespace {

using Clock = std::chrono::steady_clock;
using tovik::testsupport::RfbClient;

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(std::lround(fraction * static_cast<double>(values.size() - 1)))];
}

struct Figures {
  std::vector<double> round_trips_ms;
  double bytes_per_second = 0;
};

bool measure(RfbClient& client, int round_trips, int full_updates, Figures& figures) {
  if (client.Read(12, std::chrono::seconds(10)) != "RFB 003.008\n") return false;
  auto screen = client.Handshake(std::chrono::seconds(10));
  if (!screen) return false;
  for (int i = 0; i < round_trips; ++i) {
    auto start = Clock::now();
    if (!client.RequestUpdate(0, 0, 16, 16, std::chrono::seconds(10))) return false;
    figures.round_trips_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::uint64_t bytes = 0;
  auto start = Clock::now();
  for (int i = 0; i < full_updates; ++i) {
    auto update = client.RequestFullUpdate(std::chrono::seconds(30));
    if (!update) return false;
    bytes += update->pixels.size();
  }
  figures.bytes_per_second = static_cast<double>(bytes) / std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("screen %ux%u, %u bits a pixel\n", screen->width, screen->height, screen->bits_per_pixel);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int round_trips = argc > 1 ? std::atoi(argv[1]) : 300;
  int full_updates = argc > 2 ? std::atoi(argv[2]) : 60;
  auto connection = tovik::testsupport::OpenSystemConnection();
  if (!connection) {
    std::fprintf(stderr, "qemu:///system: %s\n", connection.error().message().c_str());
    return 1;
  }
  auto domain =
      tovik::testsupport::TestDomain::Define(connection->get(), {.purpose = "bench-display", .graphics = true});
  if (!domain) return 1;
  auto console = domain->StartWithConsole(connection->get());
  if (!console || !console->WaitFor("login:", std::chrono::seconds(120))) {
    std::fprintf(stderr, "the tiny guest did not boot\n");
    return 1;
  }
  auto client = tovik::libvirtclient::NewClient("qemu:///system", "isos", "templates");
  if (!client) return 1;
  char uuid[VIR_UUID_STRING_BUFLEN] = {};
  virDomainGetUUIDString(domain->get(), uuid);
  tovik::testsupport::RunningServer server(**client);

  Figures direct;
  Figures bridge;
  {
    auto display = (*client)->OpenVMDisplay(uuid);
    if (!display) {
      std::fprintf(stderr, "%s\n", display.error().message().c_str());
      return 1;
    }
    tovik::testsupport::RfbSocketClient socket(display->get());
    if (!measure(socket, round_trips, full_updates, direct)) std::fprintf(stderr, "direct run failed\n");
  }
  {
    tovik::testsupport::RfbViewer viewer(
        server.port(), "/api/vms/" + std::string(uuid) + "/display/ws?token=" + tovik::testsupport::kTestAPIKey);
    if (!measure(viewer, round_trips, full_updates, bridge)) std::fprintf(stderr, "bridge run failed\n");
  }
  if (direct.round_trips_ms.empty() || bridge.round_trips_ms.empty()) return 1;
  const double direct_p99 = percentile(direct.round_trips_ms, 0.99);
  const double bridge_p99 = percentile(bridge.round_trips_ms, 0.99);
  std::printf("%-22s %10s %10s %14s\n", "path", "p50_ms", "p99_ms", "full_MB/s");
  std::printf("%-22s %10.3f %10.3f %14.1f\n", "direct socket", percentile(direct.round_trips_ms, 0.5), direct_p99,
              direct.bytes_per_second / 1e6);
  std::printf("%-22s %10.3f %10.3f %14.1f\n", "WebSocket bridge", percentile(bridge.round_trips_ms, 0.5), bridge_p99,
              bridge.bytes_per_second / 1e6);
  using namespace tovik::bench;
  PrintBenchLine("display update round trip p99", Quantity(bridge_p99, "ms"),
                 "direct socket " + Quantity(direct_p99, "ms"), Ratio(bridge_p99, direct_p99), "<= direct + 2 ms",
                 Met(bridge_p99 - direct_p99 <= 2));
  PrintBenchLine("display full updates", Quantity(bridge.bytes_per_second / 1e6, "MB/s", 1),
                 "direct socket " + Quantity(direct.bytes_per_second / 1e6, "MB/s", 1),
                 Ratio(bridge.bytes_per_second, direct.bytes_per_second), ">= 0.9 x direct",
                 Met(bridge.bytes_per_second >= 0.9 * direct.bytes_per_second));
  return 0;
}
