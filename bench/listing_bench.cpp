// VM listing benchmark: GetVMSummaries over N domains of a test-driver node
// file. A listing cannot be faster than its one-second pause, so the figure is
// the ratio of its time to that floor (target at N = 1000: <= 1.10, which
// needs every domain read in parallel). `virsh list --all` over the same node
// file is printed as a reference.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_line.h"
#include "libvirtclient/client.h"
#include "libvirtclient/vm_listing.h"

extern char** environ;  // NOLINT(readability-identifier-naming)

namespace {

using Clock = std::chrono::steady_clock;
namespace libvirtclient = tovik::libvirtclient;

constexpr int kRounds = 3;

// A node file of `count` running domains, each with a distinct name.
std::string writeNodeFile(const std::filesystem::path& folder, int count) {
  std::filesystem::path path = folder / ("node-" + std::to_string(count) + ".xml");
  std::ofstream file(path);
  file << "<node>\n";
  for (int i = 0; i < count; ++i) {
    file << "  <domain type='test'><name>bench-" << i << "</name><description>ubuntu</description>"
         << "<memory>524288</memory><vcpu>1</vcpu><os><type>hvm</type></os></domain>\n";
  }
  file << "</node>\n";
  return path.string();
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Seconds of `virsh -c <uri> list --all`, its output discarded; -1 on failure.
double timeVirsh(const std::string& uri) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {"virsh", "-c", uri, "list", "--all"};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  auto start = Clock::now();
  int spawned = posix_spawnp(&pid, "virsh", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return secondsSince(start);
}

// Best of kRounds listings, in seconds; -1 on failure.
double timeListing(libvirtclient::Client& client, int expected) {
  double best = -1;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    auto summaries = client.GetVMSummaries();
    double seconds = secondsSince(start);
    if (!summaries || static_cast<int>(summaries->size()) != expected) {
      std::fprintf(stderr, "listing failed: %s\n", summaries ? "wrong count" : summaries.error().message().c_str());
      return -1;
    }
    if (best < 0 || seconds < best) best = seconds;
  }
  return best;
}

// Best of kRounds listings without the pause: the cost of the two waves.
double timeWaves(libvirtclient::Client& client) {
  double best = -1;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    auto summaries = libvirtclient::listVMSummaries(client.connection(), [] {});
    double seconds = secondsSince(start);
    if (!summaries) return -1;
    if (best < 0 || seconds < best) best = seconds;
  }
  return best;
}

// Best of kRounds listings with a CPU figure for every domain (as the
// server's sampler gives them): no pause and no second wave.
double timeWithFigures(libvirtclient::Client& client) {
  auto first = client.GetVMSummaries();
  if (!first) return -1;
  libvirtclient::CPUFigures known;
  for (const auto& vm : *first) known.emplace(vm.UUID, 1.0);
  double best = -1;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    auto summaries = client.GetVMSummariesWithCPU(known);
    double seconds = secondsSince(start);
    if (!summaries) return -1;
    if (best < 0 || seconds < best) best = seconds;
  }
  return best;
}

bool benchOne(const std::filesystem::path& folder, int count) {
  const std::string uri = "test://" + writeNodeFile(folder, count);
  auto client = libvirtclient::NewClient(uri, "isos", "templates");
  if (!client) {
    std::fprintf(stderr, "connect: %s\n", client.error().message().c_str());
    return false;
  }
  double listing = timeListing(**client, count);
  double waves = timeWaves(**client);
  double with_figures = timeWithFigures(**client);
  double virsh = timeVirsh(uri);
  (void)(*client)->Close();
  if (listing < 0) return false;
  std::printf("%6d  %10.3f  %8.3f  %10.3f  %10.3f\n", count, listing, listing / 1.0, waves, virsh);
  using namespace tovik::bench;
  std::string domains = std::to_string(count) + " test domains";
  bool targeted = count == 1000;
  PrintBenchLine("VM listing, " + domains, Quantity(listing, "s"), "1 s floor", Ratio(listing, 1.0),
                 targeted ? "<= 1.10" : "-", targeted ? Met(listing <= 1.10) : "-");
  PrintBenchLine("VM listing without its pause, " + domains, Quantity(waves, "s"),
                 "virsh list --all " + Quantity(virsh, "s"), Ratio(waves, virsh), "-", "-");
  PrintBenchLine("VM listing with the sampler's CPU figures, " + domains, Quantity(with_figures * 1000, "ms"),
                 "listing " + Quantity(listing, "s"), Ratio(with_figures, listing), targeted ? "<= 20 ms" : "-",
                 targeted ? Met(with_figures >= 0 && with_figures <= 0.020) : "-");
  return true;
}

}  // namespace

int main() try {
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tovik-listing-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::printf("GetVMSummaries on the test driver, best of %d; ratio = time / 1 s floor (target <= 1.10 at 1000)\n",
              kRounds);
  std::printf("%6s  %10s  %8s  %10s  %10s\n", "N", "listing_s", "ratio", "waves_s", "virsh_s");
  bool ok = true;
  for (int count : {1, 100, 1000}) ok = benchOne(folder, count) && ok;
  std::filesystem::remove_all(folder);
  return ok ? 0 : 1;
} catch (const std::exception& failure) {
  std::fprintf(stderr, "listing_bench: %s\n", failure.what());
  return 1;
}
