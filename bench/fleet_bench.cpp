// Fleet benchmark: a server with N remote hosts registered as test-driver
// node files (test:///<file>, D domains each; default 100 x 100), each with
// its pool, sampler and event monitor. Prints the time from the server's start
// until every host answers "up", the server's RSS (this process: the server
// runs in it) before and after, GET /api/fleet/vms with the samplers warm
// (p50/p99 over rounds) against one host's GET /api/hosts/<h>/vms, and the
// per-host cost of each figure so the figure for 1000 hosts can be read off,
// and the fleet list against the slowest single host's list (p50 of each).
// Targets: fleet list <= 300 ms, <= 1.1 x the slower host alone, RSS <= 200 MiB,
// start-up <= 5 s.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <malloc.h>

#include <nlohmann/json.hpp>

#include "bench_line.h"
#include "libvirtclient/client.h"
#include "support/http_client.h"
#include "support/running_server.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace bench = tovik::bench;
namespace testsupport = tovik::testsupport;

const std::string kBearer = std::string("Authorization: Bearer ") + testsupport::kTestAPIKey;

std::string writeNodeFile(const std::filesystem::path& folder, int host, int domains) {
  std::filesystem::path path = folder / ("host-" + std::to_string(host) + ".xml");
  std::ofstream file(path);
  file << "<node>\n";
  for (int i = 0; i < domains; ++i) {
    file << "  <domain type='test'><name>h" << host << "-vm-" << i << "</name>"
         << "<memory>524288</memory><vcpu>1</vcpu><os><type>hvm</type></os></domain>\n";
  }
  file << "</node>\n";
  return path.string();
}

double rssMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

// The heap as glibc's allocator holds it: its arenas, and the bytes of
// them in use and free (free bytes count towards RSS once touched).
struct HeapFigures {
  int arenas = 0;
  double in_use_mib = 0;
  double free_mib = 0;
};

HeapFigures heapFigures() {
  HeapFigures figures;
  struct mallinfo2 info = mallinfo2();
  figures.in_use_mib = static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
  figures.free_mib = static_cast<double>(info.fordblks) / (1024.0 * 1024.0);
  char* text = nullptr;
  std::size_t length = 0;
  if (FILE* out = open_memstream(&text, &length)) {
    malloc_info(0, out);
    std::fclose(out);
    for (std::string_view rest(text, length); rest.find("<heap nr=") != std::string_view::npos;) {
      rest.remove_prefix(rest.find("<heap nr=") + 1);
      ++figures.arenas;
    }
    std::free(text);
  }
  return figures;
}

void printMemory(const char* stage) {
  HeapFigures heap = heapFigures();
  std::printf("memory %s: RSS %.1f MiB; heap %.1f MiB in use, %.1f MiB free in %d arenas\n", stage, rssMiB(),
              heap.in_use_mib, heap.free_mib, heap.arenas);
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

int hostsUp(testsupport::CurlClient& curl, const testsupport::RunningServer& server) {
  testsupport::HttpResult hosts = curl.Request("GET", server.URL("/api/hosts"), {kBearer});
  if (hosts.status != 200) return 0;
  int up = 0;
  for (const json& host : json::parse(hosts.body)) up += host["state"] == "up" ? 1 : 0;
  return up;
}

int run(int argc, char** argv) {
  // The test clients check each reply against the API document; timed here is the server alone.
  testsupport::SetReplyObserver(nullptr);
  const int host_count = argc > 1 ? std::atoi(argv[1]) : 100;
  const int domains = argc > 2 ? std::atoi(argv[2]) : 100;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 20;
  testsupport::TempDir dir;
  json hosts = json::array();
  for (int i = 0; i < host_count; ++i) {
    hosts.push_back({{"name", "h" + std::to_string(i)}, {"uri", "test://" + writeNodeFile(dir.path(), i, domains)}});
  }
  auto local = tovik::libvirtclient::NewClient("test:///default", "isos", "templates");
  if (!local) {
    std::fprintf(stderr, "test driver: %s\n", local.error().message().c_str());
    return 1;
  }
  const double rss_before = rssMiB();
  testsupport::RunningServerOptions options;
  options.settings = json{{"hosts", hosts}};
  const auto interval = std::chrono::milliseconds(2000);
  options.metrics = {.start = true, .interval = interval};
  options.hosts.metrics = {.start = std::getenv("FLEET_NO_SAMPLERS") == nullptr, .interval = interval};
  options.hosts.watch_events = std::getenv("FLEET_NO_EVENTS") == nullptr;

  const auto started = Clock::now();
  testsupport::RunningServer server(**local, options);
  testsupport::CurlClient curl;
  int up = 0;
  while ((up = hostsUp(curl, server)) < host_count + 1 && millisecondsSince(started) < 60000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double startup_ms = millisecondsSince(started);
  std::printf("%d hosts x %d domains: %d of %d hosts up after %.0f ms\n", host_count, domains, up, host_count + 1,
              startup_ms);

  printMemory("at start-up");
  // Warm samplers: two passes of every host.
  std::this_thread::sleep_for(2 * interval + std::chrono::milliseconds(500));
  printMemory("with the samplers warm");
  std::vector<double> fleet_ms;
  std::vector<double> one_ms;
  std::vector<double> local_ms;
  std::vector<double> last_ms;  // the last remote host's list alone
  const std::string last_host = "h" + std::to_string(host_count - 1);
  std::size_t records = 0;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    testsupport::HttpResult fleet = curl.Request("GET", server.URL("/api/fleet/vms"), {kBearer});
    fleet_ms.push_back(millisecondsSince(start));
    if (round == 0) records = json::parse(fleet.body).size();
    start = Clock::now();
    (void)curl.Request("GET", server.URL("/api/hosts/h0/vms"), {kBearer});
    one_ms.push_back(millisecondsSince(start));
    start = Clock::now();
    (void)curl.Request("GET", server.URL("/api/vms"), {kBearer});
    local_ms.push_back(millisecondsSince(start));
    start = Clock::now();
    (void)curl.Request("GET", server.URL("/api/hosts/" + last_host + "/vms"), {kBearer});
    last_ms.push_back(millisecondsSince(start));
  }
  printMemory("after the lists");
  const double rss_after = rssMiB();
  const double fleet_p50 = percentile(fleet_ms, 0.5);
  const double fleet_p99 = percentile(fleet_ms, 0.99);
  const double one_p50 = percentile(one_ms, 0.5);
  const double slower_p50 = std::max({one_p50, percentile(last_ms, 0.5), percentile(local_ms, 0.5)});
  std::printf(
      "GET /api/fleet/vms: %zu records, p50 %.1f ms, p99 %.1f ms; one host's list p50 %.1f ms, the local "
      "host's %.1f ms\n",
      records, fleet_p50, fleet_p99, one_p50, percentile(local_ms, 0.5));
  std::printf("RSS: %.1f MiB before the server, %.1f MiB with it (%.2f MiB per host)\n", rss_before, rss_after,
              (rss_after - rss_before) / host_count);
  std::printf(
      "per host: %.2f ms of the fleet list, %.1f ms of start-up, %.2f MiB; 1000 hosts would take about "
      "%.0f ms per fleet list and %.0f MiB\n",
      fleet_p50 / host_count, startup_ms / host_count, (rss_after - rss_before) / host_count,
      fleet_p50 / host_count * 1000, (rss_after - rss_before) / host_count * 1000);

  const std::string hosts_text = std::to_string(host_count) + " hosts";
  bench::PrintBenchLine("fleet list, " + hosts_text + " (p50)", bench::Quantity(fleet_p50, "ms", 1),
                        "one host " + bench::Quantity(one_p50, "ms", 1), bench::Ratio(fleet_p50, one_p50), "<= 300 ms",
                        bench::Met(fleet_p50 <= 300));
  bench::PrintBenchLine("fleet list against the slower host alone, " + hosts_text + " (p50)",
                        bench::Quantity(fleet_p50, "ms", 1), "slower host " + bench::Quantity(slower_p50, "ms", 1),
                        bench::Ratio(fleet_p50, slower_p50), "<= 1.1 x", bench::Met(fleet_p50 <= 1.1 * slower_p50));
  bench::PrintBenchLine("fleet server RSS, " + hosts_text, bench::Quantity(rss_after, "MiB", 1), "-", "-", "<= 200 MiB",
                        bench::Met(rss_after <= 200));
  bench::PrintBenchLine("fleet start-up to all up, " + hosts_text, bench::Quantity(startup_ms / 1000, "s", 2), "-", "-",
                        "<= 5 s", bench::Met(up == host_count + 1 && startup_ms <= 5000));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fleet_bench: %s\n", error.what());
    return 1;
  }
}
