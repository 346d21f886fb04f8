// Download and verification speed of the image repository against curl and
// sha256sum on the same file, served by the loopback test server.
//
//   download_bench [size in MiB, default 1024] [rounds, default 3]
//
// Prints figures and ratios (best round of each side); never fails.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_line.h"
#include "imagerepository/checksum.h"
#include "imagerepository/image_repository.h"
#include "imagerepository/support/http_test_server.h"

// Times two operations of the image repository against an external program doing the same work,
// and reports throughput and a ratio. A generated source file feeds both halves: the download half
// fetches it through the loopback server, the checksum half reads it straight from disk. Each half
// runs the external program and then the repository code in every round and collects the seconds
// in a Figures. A failed run travels as a negative time, which the reduction to the best round
// skips and the printing step reports.
extern char** environ;

namespace {

using tovik::imagerepository::CloudImage;
using tovik::imagerepository::ImageRepository;
using Clock = std::chrono::steady_clock;

constexpr double kMiB = 1024.0 * 1024.0;

// Runs the program with its output discarded; true when it exited with 0.
bool runQuietly(const std::vector<std::string>& arguments) {
  // The pointers borrow the strings in arguments, which outlive the call, and posix_spawnp needs
  // the null entry that ends the list.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is redirected, so a child's error messages still reach the terminal.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // The order matters: without a started child pid is still 0, and waitpid(0) would wait for any
  // child in the process group. A child ended by a signal counts as failed.
  return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Seconds the action took, or a negative number when it failed.
double timed(const std::function<bool()>& action) {
  // For curl and sha256sum the measured span includes starting the process and waiting for its
  // exit.
  const auto start = Clock::now();
  const bool ok = action();
  const std::chrono::duration<double> elapsed = Clock::now() - start;
  return ok ? elapsed.count() : -1;
}

// Writes the file in 1 MiB blocks of xorshift output, keeping the low 8 bits of each step. The
// state carries on from block to block, so the blocks are not copies of one another, and the fixed
// seed gives the same content in every run. The seed must not be zero, since xorshift never leaves
// zero.
void writeTestFile(const std::string& path, std::size_t mebibytes) {
  std::vector<char> block(1 << 20);
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  std::ofstream out(path, std::ios::binary);
  for (std::size_t i = 0; i < mebibytes; ++i) {
    for (char& byte : block) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      byte = static_cast<char>(state);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long statusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Matches the name only at the start of the line, then skips the colon; stol passes over the
    // blanks and stops at the unit, so "VmRSS:   1234 kB" gives 1234.
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Starts a new peak-RSS measurement (Linux: "5" to clear_refs resets VmHWM).
void resetPeakRSS() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Smallest positive time, or -1 when no round succeeded: {-1, 2.0, 1.5} moves the result from -1
// to 2.0 to 1.5.
double best(const std::vector<double>& seconds) {
  double result = -1;
  for (double value : seconds) {
    if (value > 0 && (result < 0 || value < result)) result = value;
  }
  return result;
}

void printRatio(const char* title, double size_mib, double ours, double reference, const char* reference_name,
                double target) {
  if (ours <= 0 || reference <= 0) {
    std::printf("%s: a run failed (ours %.3f s, %s %.3f s)\n", title, ours, reference_name, reference);
    return;
  }
  std::printf("%s: tovik %.0f MiB/s (%.3f s), %s %.0f MiB/s (%.3f s), ratio %.2f (target >= %.2f)\n", title,
              size_mib / ours, ours, reference_name, size_mib / reference, reference, reference / ours, target);
  using namespace tovik::bench;
  PrintBenchLine(std::string(title) + " of " + Quantity(size_mib, "MiB", 0) + " (throughput)",
                 Quantity(size_mib / ours, "MiB/s", 0),
                 std::string(reference_name) + " " + Quantity(size_mib / reference, "MiB/s", 0), Ratio(reference, ours),
                 ">= " + Ratio(target, 1.0), Met(reference / ours >= target));
}

// One entry per round on each side, negative for a failed run. The memory figure stays 0 for the
// checksum half, which does not measure it.
struct Figures {
  std::vector<double> ours;
  std::vector<double> reference;
  long peak_rss_growth_kib = 0;
};

Figures benchDownload(const std::string& dir, const std::string& url, int rounds) {
  CloudImage image;
  image.ID = "bench";
  image.URL = url;
  const ImageRepository repository(dir + "/repo", {image});
  Figures figures;
  const std::string curl_output = dir + "/curl.out";
  for (int round = 0; round < rounds; ++round) {
    // With -f curl exits non-zero on an HTTP error, so an error page is not timed as a download.
    figures.reference.push_back(timed([&] { return runQuietly({"curl", "-s", "-f", "-o", curl_output, url}); }));
    std::filesystem::remove(curl_output);
    // Clears the previous round's image so that every round starts without it; in the first round
    // there is nothing to remove, which is not an error.
    std::filesystem::remove(repository.GetDownloadedImagePath("bench"));
    // Read just before the peak is reset, so the difference is what this download added: 20480 KiB
    // before and a peak of 30720 KiB give 10240 KiB. The largest round is kept.
    const long rss_before = statusKiB("VmRSS");
    resetPeakRSS();
    figures.ours.push_back(timed([&] { return repository.DownloadImage("bench").has_value(); }));
    figures.peak_rss_growth_kib = std::max(figures.peak_rss_growth_kib, statusKiB("VmHWM") - rss_before);
  }
  return figures;
}

Figures benchChecksum(const std::string& path, int rounds) {
  Figures figures;
  for (int round = 0; round < rounds; ++round) {
    figures.reference.push_back(timed([&] { return runQuietly({"sha256sum", path}); }));
    figures.ours.push_back(timed([&] { return tovik::imagerepository::sha256FileHex(path).has_value(); }));
  }
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t size_mib = argc > 1 ? std::stoul(argv[1]) : 1024;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
  std::string dir = (std::filesystem::temp_directory_path() / "tovik-bench-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    std::printf("cannot create a temporary folder\n");
    return 0;
  }
  const std::string source = dir + "/source.img";
  writeTestFile(source, size_mib);
  std::printf("download_bench: %zu MiB file in %s, %d rounds, best of each side\n", size_mib, dir.c_str(), rounds);

  {
    tovik::testsupport::HttpTestServer server;
    server.Serve("/image.img", tovik::testsupport::TestReply::File(source));
    const Figures download = benchDownload(dir, server.URL("/image.img"), rounds);
    printRatio("download", static_cast<double>(size_mib), best(download.ours), best(download.reference), "curl -o",
               0.95);
    double growth_mib = static_cast<double>(download.peak_rss_growth_kib) / 1024.0;
    std::printf("download peak RSS growth: %.1f MiB (target < 16 MiB)\n", growth_mib);
    tovik::bench::PrintBenchLine("download peak RSS growth", tovik::bench::Quantity(growth_mib, "MiB", 1), "-", "-",
                                 "< 16 MiB", tovik::bench::Met(growth_mib < 16));
  }
  const Figures checksum = benchChecksum(source, rounds);
  printRatio("sha-256", static_cast<double>(size_mib), best(checksum.ours), best(checksum.reference), "sha256sum",
             0.90);

  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
