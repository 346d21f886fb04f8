// Metric sampler benchmark: the sampling thread over 200 running domains of
// a test-driver node file. The figure is the CPU time the thread uses per
// pass, against the 5 s interval (target: <= 1 % of one core). The test
// driver answers in-process, so the thread's time includes the driver's
// side of the all-domain stats call. Also printed: the memory one VM's full
// hour of history takes, from its size and from the heap measured while
// 200 full histories are held.

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench_line.h"
#include "libvirtclient/client.h"
#include "server/metrics/metrics_store.h"
#include "server/metrics/sampler.h"

namespace {

namespace metrics = tovik::server::metrics;
namespace libvirtclient = tovik::libvirtclient;

constexpr int kDomains = 200;
constexpr std::uint64_t kPasses = 100;
constexpr auto kBenchInterval = std::chrono::milliseconds(20);

std::string writeNodeFile(const std::filesystem::path& folder) {
  std::filesystem::path path = folder / "node.xml";
  std::ofstream file(path);
  file << "<node>\n";
  for (int i = 0; i < kDomains; ++i) {
    file << "  <domain type='test'><name>bench-" << i << "</name><memory>524288</memory><vcpu>2</vcpu>"
         << "<os><type>hvm</type></os><devices><disk type='file' device='disk'><source file='/bench/disk-" << i
         << ".img'/><target dev='vda'/></disk><interface type='network'><source network='default'/></interface>"
         << "</devices></domain>\n";
  }
  file << "</node>\n";
  return path.string();
}

void sampleThread(libvirtclient::ClientInterface& client) {
  metrics::MetricsStore store;
  metrics::Sampler sampler(client, store, {.interval = kBenchInterval});
  sampler.Start();
  while (sampler.passes() < kPasses) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::chrono::nanoseconds used = sampler.ThreadCPUTime();
  const std::uint64_t passes = sampler.passes();
  sampler.Stop();
  const double per_pass_ms = static_cast<double>(used.count()) / 1e6 / static_cast<double>(passes);
  const double share = per_pass_ms / static_cast<double>(metrics::kSampleInterval.count()) * 100.0;
  std::printf("sampler over %d running domains: %llu passes, %.3f ms CPU per pass\n", kDomains,
              static_cast<unsigned long long>(passes), per_pass_ms);
  std::printf("CPU share at the 5 s interval: %.4f %% of one core (target <= 1 %%, ratio %.3f)\n", share, share / 1.0);
  std::printf("VMs with history after the run: %zu\n", store.vm_count());
  using namespace tovik::bench;
  PrintBenchLine("metric sampler over " + std::to_string(kDomains) + " domains, CPU at the 5 s interval",
                 Quantity(share, "% of a core", 4), "-", "-", "<= 1 %", Met(share <= 1.0));
}

// The heap that 200 full hours of VM history take, per VM.
void historyMemory() {
  const std::size_t heap_before = mallinfo2().uordblks;
  {
    metrics::MetricsStore store;
    libvirtclient::DomainStatsSnapshot snapshot;
    for (int i = 0; i < kDomains; ++i) {
      char uuid[37];
      std::snprintf(uuid, sizeof uuid, "00000000-0000-0000-0000-%012d", i);
      snapshot.active.push_back({.uuid = uuid, .name = "bench", .vcpus = 1});
      snapshot.defined_uuids.emplace_back(uuid);
    }
    for (std::int64_t pass = 0; pass <= static_cast<std::int64_t>(metrics::kHistoryLength); ++pass) {
      for (auto& stats : snapshot.active) stats.cpu_time_ns += 1'000'000;
      store.RecordVMs(pass * 5, pass * 5'000'000'000, snapshot);
    }
    snapshot = {};
    const std::size_t heap_full = mallinfo2().uordblks;
    const double per_vm = static_cast<double>(heap_full - heap_before) / kDomains;
    std::printf("history per VM: %zu bytes held in place (%zu points of %zu bytes), %.0f bytes of heap measured\n",
                metrics::MetricsStore::kBytesPerVMHistory, metrics::kHistoryLength, sizeof(metrics::StoredVMPoint),
                per_vm);
    std::printf("host history: %zu bytes; %d VMs: %.1f KiB in all\n", metrics::MetricsStore::kBytesOfHostHistory,
                kDomains, (per_vm * kDomains + metrics::MetricsStore::kBytesOfHostHistory) / 1024.0);
    tovik::bench::PrintBenchLine(
        "metric history of one VM (heap measured)", tovik::bench::Quantity(per_vm, "bytes", 0),
        "held in place " + std::to_string(metrics::MetricsStore::kBytesPerVMHistory) + " bytes",
        tovik::bench::Ratio(per_vm, static_cast<double>(metrics::MetricsStore::kBytesPerVMHistory)), "-", "-");
  }
}

}  // namespace

int main() {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / "tovik-metrics-bench";
  std::filesystem::create_directories(folder);
  std::string uri = "test://" + writeNodeFile(folder);
  auto client = libvirtclient::NewClient(uri, "isos", "templates");
  if (!client) {
    std::fprintf(stderr, "cannot open %s: %s\n", uri.c_str(), client.error().message().c_str());
    return 1;
  }
  auto snapshot = (*client)->GetAllDomainStats();
  std::printf("active domains in one stats call: %zu\n", snapshot ? snapshot->active.size() : 0);
  sampleThread(**client);
  historyMemory();
  std::filesystem::remove_all(folder);
  return 0;
}
