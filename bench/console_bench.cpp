// Console bridge latency: keystroke to echo through the WebSocket bridge
// against the same keystroke written to and read from the guest's
// pseudo-terminal directly, in the same run, on a running tiny guest on
// qemu:///system. Both paths include the guest's own echo time; the
// difference of their p99 figures is what the bridge adds (target <= 2 ms).
//
//   build/bench/console_bench [keystrokes per round = 100] [rounds = 3]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_line.h"
#include "guest_shell.h"
#include "libvirtclient/client.h"
#include "support/console_socket.h"
#include "support/running_server.h"
#include "support/system_environment.h"
#include "support/test_domain.h"

namespace {

using Clock = std::chrono::steady_clock;
using tovik::bench::DirectConsole;
using tovik::bench::LogInAsRoot;
using tovik::testsupport::ConsoleSocket;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Keystrokes on a shell line: one letter at a time, each timed until its
// echo; every 30 letters the line is run (an unknown command) and the prompt
// awaited, untimed.
template <typename Console>
bool timeKeystrokes(Console& console, int count, std::vector<double>& latencies) {
  for (int i = 0; i < count; ++i) {
    std::string letter(1, static_cast<char>('a' + i % 26));
    auto start = Clock::now();
    if (!console.Send(letter) || !console.WaitFor(letter, std::chrono::seconds(10))) return false;
    latencies.push_back(millisecondsSince(start));
    if (i % 30 == 29 && (!console.Send("\n") || !console.WaitFor("# ", std::chrono::seconds(30)))) return false;
  }
  return console.Send("\n") && console.WaitFor("# ", std::chrono::seconds(30));
}

// The bridge session as the keystroke loop wants it.
struct BridgeConsole {
  ConsoleSocket& socket;
  bool Send(std::string_view text) { return socket.SendText(text); }
  bool WaitFor(std::string_view text, std::chrono::milliseconds timeout) { return socket.WaitFor(text, timeout); }
};

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  std::size_t at = static_cast<std::size_t>(std::lround(fraction * static_cast<double>(values.size() - 1)));
  return values[at];
}

}  // namespace

int main(int argc, char** argv) {
  int per_round = argc > 1 ? std::atoi(argv[1]) : 100;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  auto connection = tovik::testsupport::OpenSystemConnection();
  if (!connection) {
    std::fprintf(stderr, "qemu:///system: %s\n", connection.error().message().c_str());
    return 1;
  }
  auto domain = tovik::testsupport::TestDomain::Define(connection->get(), {.purpose = "bench-console"});
  if (!domain || !domain->Start()) {
    std::fprintf(stderr, "cannot start the tiny guest\n");
    return 1;
  }
  auto client = tovik::libvirtclient::NewClient("qemu:///system", "isos", "templates");
  if (!client) return 1;
  char uuid[VIR_UUID_STRING_BUFLEN] = {};
  virDomainGetUUIDString(domain->get(), uuid);
  auto pty = (*client)->GetVMSerialConsolePath(uuid);
  if (!pty) {
    std::fprintf(stderr, "%s\n", pty.error().message().c_str());
    return 1;
  }
  {
    DirectConsole console(*pty);
    if (!console.ok() || !LogInAsRoot(console)) {
      std::fprintf(stderr, "no shell on the guest's console\n");
      return 1;
    }
  }
  std::fflush(stdout);
  tovik::testsupport::RunningServer server(**client);
  std::vector<double> direct;
  std::vector<double> bridge;
  for (int round = 0; round < rounds; ++round) {
    {
      DirectConsole console(*pty);
      if (!timeKeystrokes(console, per_round, direct)) std::fprintf(stderr, "direct round %d failed\n", round);
    }
    {
      ConsoleSocket socket(server.port(), "/api/vms/" + std::string(uuid) +
                                              "/serial-console/ws?token=" + tovik::testsupport::kTestAPIKey);
      BridgeConsole console{socket};
      if (!socket.WaitFor("Serial console connected\r\n", std::chrono::seconds(10)) ||
          !timeKeystrokes(console, per_round, bridge)) {
        std::fprintf(stderr, "bridge round %d failed\n", round);
      }
    }
    // The bridge closes the device when its session ends; let it go first.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (direct.empty() || bridge.empty()) return 1;
  double direct_p50 = percentile(direct, 0.5);
  double direct_p99 = percentile(direct, 0.99);
  double bridge_p50 = percentile(bridge, 0.5);
  double bridge_p99 = percentile(bridge, 0.99);
  std::printf("keystroke to echo on the tiny guest's serial console, %zu + %zu keystrokes\n", direct.size(),
              bridge.size());
  std::printf("%-22s %10s %10s\n", "path", "p50_ms", "p99_ms");
  std::printf("%-22s %10.3f %10.3f\n", "direct pty", direct_p50, direct_p99);
  std::printf("%-22s %10.3f %10.3f\n", "WebSocket bridge", bridge_p50, bridge_p99);
  std::printf("%-22s %10.3f %10.3f   (target p99 <= 2 ms over direct)\n", "bridge - direct", bridge_p50 - direct_p50,
              bridge_p99 - direct_p99);
  std::printf("%-22s %10.3f %10.3f\n", "bridge / direct", bridge_p50 / direct_p50, bridge_p99 / direct_p99);
  using namespace tovik::bench;
  PrintBenchLine("console keystroke echo p99", Quantity(bridge_p99, "ms"), "direct pty " + Quantity(direct_p99, "ms"),
                 Ratio(bridge_p99, direct_p99), "<= direct + 2 ms", Met(bridge_p99 - direct_p99 <= 2));
  return 0;
}
