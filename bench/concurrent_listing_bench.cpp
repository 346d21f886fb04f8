// Concurrent VM listings over HTTP: 100 clients ask GET /api/vms at once of a
// server whose test-driver host has 20 domains. Every listing holds its
// request for the one-second pause between its two samples, so the total is
// bounded below by one second; the figure is the total against that floor
// (target: all 100 done within 1.3 s, no request waiting for another's pause).
// The time of one lone request is printed as the reference.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_line.h"
#include "libvirtclient/client.h"
#include "support/http_client.h"
#include "support/running_server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kDomains = 20;
constexpr int kClients = 100;

std::string writeNode(const std::filesystem::path& folder) {
  std::filesystem::path path = folder / "node.xml";
  std::ofstream file(path);
  file << "<node>\n";
  for (int i = 0; i < kDomains; ++i) {
    file << "  <domain type='test'><name>bench-" << i << "</name><memory>524288</memory><vcpu>1</vcpu>"
         << "<os><type>hvm</type></os></domain>\n";
  }
  file << "</node>\n";
  return "test://" + path.string();
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main() {
  tovik::testsupport::TempDir dir;
  auto client = tovik::libvirtclient::NewClient(writeNode(dir.path()), "isos", "templates");
  if (!client) {
    std::fprintf(stderr, "connect: %s\n", client.error().message().c_str());
    return 1;
  }
  std::fflush(stdout);
  tovik::testsupport::RunningServer server(**client);
  const std::string url = server.URL("/api/vms");
  const std::string bearer = std::string("Authorization: Bearer ") + tovik::testsupport::kTestAPIKey;

  tovik::testsupport::CurlClient lone_client;
  auto lone_start = Clock::now();
  long lone_status = lone_client.Request("GET", url, {bearer}).status;
  double lone = secondsSince(lone_start);

  std::vector<long> statuses(kClients, 0);
  std::vector<double> finished(kClients, 0);
  auto start = Clock::now();
  {
    std::vector<std::jthread> clients;
    clients.reserve(kClients);
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&, i] {
        tovik::testsupport::CurlClient curl;
        statuses[i] = curl.Request("GET", url, {bearer}).status;
        finished[i] = secondsSince(start);
      });
    }
  }
  double total = secondsSince(start);

  // The same listings called in this process, without HTTP.
  auto direct_start = Clock::now();
  {
    std::vector<std::jthread> callers;
    callers.reserve(kClients);
    for (int i = 0; i < kClients; ++i) callers.emplace_back([&] { (void)(*client)->GetVMSummaries(); });
  }
  double direct = secondsSince(direct_start);
  int ok = 0;
  for (int i = 0; i < kClients; ++i) ok += statuses[i] == 200 ? 1 : 0;
  std::vector<double> sorted = finished;
  std::sort(sorted.begin(), sorted.end());
  std::printf("GET /api/vms, %d test-driver domains: %d concurrent clients against one lone request\n", kDomains,
              kClients);
  std::printf("%-28s %10s\n", "figure", "value");
  std::printf("%-28s %10.3f s (status %ld)\n", "lone request", lone, lone_status);
  std::printf("%-28s %10.3f s (%d of %d answered 200)\n", "100 concurrent, all done", total, ok, kClients);
  std::printf("%-28s %10.3f s / %.3f s / %.3f s\n", "first / median / last answer", sorted.front(),
              sorted[sorted.size() / 2], sorted.back());
  std::printf("%-28s %10.3f s\n", "100 concurrent, no HTTP", direct);
  std::printf("%-28s %10.3f\n", "total / 1 s floor", total / 1.0);
  std::printf("%-28s %10.3f\n", "total / lone request", total / lone);
  std::printf("%-28s %10s\n", "target", "<= 1.3 s");
  using namespace tovik::bench;
  PrintBenchLine("100 concurrent GET /api/vms, all answered", Quantity(total, "s"), "1 s floor", Ratio(total, 1.0),
                 "<= 1.3 s", Met(total <= 1.3 && ok == kClients));
  return 0;
}
