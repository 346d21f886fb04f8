// Image import benchmark: ImportImageFromPath of a 2 GiB file into the real
// managed pool on qemu:///system, against `cp` of the same file into the same
// folder in the same run (target: time ratio <= 1.10). The import ends with an
// fsync, so `cp` followed by `sync <file>` is printed as the like-for-like
// reference too. Peak RSS must grow by less than 16 MiB (the file is
// streamed). The read/write fallback of the copy is timed as well.
//
// Usage: import_bench [size in MiB, default 2048]. Only tovik-test-bench-*
// files are written into /var/lib/tovik/images, and removed again.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_line.h"
#include "host/file_copy.h"
#include "libvirtclient/client.h"

extern char** environ;  // NOLINT(readability-identifier-naming)

namespace {

namespace fs = std::filesystem;
namespace libvirtclient = tovik::libvirtclient;
namespace host = tovik::host;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 3;
constexpr std::size_t kWriteChunk = 8U << 20;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

long peakRSSKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A file of `mib` MiB of non-repeating bytes (no holes for cp to skip).
bool writeSource(const fs::path& path, std::size_t mib) {
  std::ofstream file(path, std::ios::binary);
  if (!file) return false;
  std::vector<unsigned> chunk(kWriteChunk / sizeof(unsigned));
  unsigned state = 2463534242U;
  for (std::size_t written = 0; written < mib << 20; written += kWriteChunk) {
    for (unsigned& word : chunk) {
      state ^= state << 13, state ^= state >> 17, state ^= state << 5;
      word = state;
    }
    file.write(reinterpret_cast<const char*>(chunk.data()),
               static_cast<std::streamsize>(std::min(kWriteChunk, (mib << 20) - written)));
  }
  file.close();
  return static_cast<bool>(file);
}

int runProgram(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double timeCopy(const fs::path& source, const fs::path& target, bool sync_after) {
  fs::remove(target);
  auto start = Clock::now();
  if (runProgram({"cp", source.string(), target.string()}) != 0) return -1;
  if (sync_after && runProgram({"sync", target.string()}) != 0) return -1;
  double seconds = secondsSince(start);
  fs::remove(target);
  return seconds;
}

// Seconds of one import and delete of the source; -1 on failure.
double timeImport(libvirtclient::Client& client, const fs::path& source) {
  auto start = Clock::now();
  auto image = client.ImportImageFromPath(source.string());
  double seconds = secondsSince(start);
  if (!image) {
    std::fprintf(stderr, "import failed: %s\n", image.error().message().c_str());
    return -1;
  }
  if (auto deleted = client.DeleteImage(image->Name); !deleted) {
    std::fprintf(stderr, "delete failed: %s\n", deleted.error().message().c_str());
  }
  return seconds;
}

double timeReadWriteCopy(const fs::path& source, const fs::path& target) {
  auto start = Clock::now();
  auto copied =
      host::CopyFile(source.string(), target.string(), libvirtclient::kManagedPoolPath, host::CopyMethod::kReadWrite);
  double seconds = secondsSince(start);
  fs::remove(target);
  return copied ? seconds : -1;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Figures {
  std::vector<double> cp, cp_sync, import, read_write;
};

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2048;
  const std::string tag = "tovik-test-bench-" + std::to_string(getpid());
  const fs::path source = fs::temp_directory_path() / (tag + ".img");
  const fs::path library = libvirtclient::kManagedPoolPath;
  if (!writeSource(source, mib)) return std::fprintf(stderr, "cannot write %s\n", source.c_str()), 1;
  auto client = libvirtclient::NewClient("qemu:///system", "isos", "templates");
  if (!client) return std::fprintf(stderr, "%s\n", client.error().message().c_str()), 1;

  Figures figures;
  timeCopy(source, library / (tag + "-cp"), true);  // warms the page cache for every contender
  long rss_before = peakRSSKiB();
  for (int round = 0; round < kRounds; ++round) {
    figures.cp.push_back(timeCopy(source, library / (tag + "-cp"), false));
    figures.cp_sync.push_back(timeCopy(source, library / (tag + "-cp"), true));
    figures.import.push_back(timeImport(**client, source));
  }
  long rss_growth = peakRSSKiB() - rss_before;
  for (int round = 0; round < kRounds; ++round)
    figures.read_write.push_back(timeReadWriteCopy(source, library / (tag + "-rw")));
  fs::remove(source);
  (void)(*client)->Close();

  double import = median(figures.import), cp = median(figures.cp), cp_sync = median(figures.cp_sync);
  std::printf("file: %zu MiB, rounds: %d (medians)\n", mib, kRounds);
  std::printf("cp:                 %.3f s\n", cp);
  std::printf("cp + sync <file>:   %.3f s\n", cp_sync);
  std::printf("import:             %.3f s  (%.0f MiB/s)\n", import, static_cast<double>(mib) / import);
  std::printf("read/write copy:    %.3f s  (fallback path, with fsync)\n", median(figures.read_write));
  std::printf("ratio import / cp:          %.2f  (target <= 1.10)\n", import / cp);
  std::printf("ratio import / cp + sync:   %.2f\n", import / cp_sync);
  std::printf("peak RSS growth during imports: %ld KiB (target < 16384)\n", rss_growth);
  using namespace tovik::bench;
  PrintBenchLine("image import of " + Quantity(static_cast<double>(mib), "MiB", 0), Quantity(import, "s"),
                 "cp " + Quantity(cp, "s"), Ratio(import, cp), "<= 1.10", Met(import / cp <= 1.10));
  PrintBenchLine("image import peak RSS growth", Quantity(static_cast<double>(rss_growth) / 1024.0, "MiB", 1), "-", "-",
                 "< 16 MiB", Met(rss_growth < 16384));
  return 0;
}
