// From-template benchmark: CreateVMFromTemplate of a template whose disk holds
// 1 GiB of data at its internal snapshot, on qemu:///system, against
// `qemu-img convert` of the same snapshot run by hand into the same folder in
// the same run (target: time ratio <= 1.05). Both copies end on the same
// folder (the managed pool), rounds alternate, the medians are compared.
//
// Usage: from_template_bench [MiB of data, default 1024] [rounds, default 5].
// Only tovik-test-bench-* domains and files are made, and removed again.

#include <libvirt/libvirt.h>
#include <spawn.h>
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
#include "libvirtclient/client.h"
#include "libvirtclient/handles.h"

// Compares the time the client library takes to make a VM from a template snapshot with the time
// of a plain qemu-img run on the same snapshot. Setup clears leftovers, builds a disk of
// pseudo-random data, defines a domain on it and takes the snapshot "base", in that order, as each
// step needs the one before. Two lambdas then time one copy each per round, append the seconds to
// their own vector and delete the copy. A setup failure prints a message, cleans up what was made
// once the client is open, and still exits with 0.
extern char** environ;  // NOLINT(readability-identifier-naming)

namespace {

namespace fs = std::filesystem;
namespace libvirtclient = tovik::libvirtclient;
using Clock = std::chrono::steady_clock;

// Fixed names let a run find and remove what an interrupted one left behind. They also mean that
// two runs at once would delete each other's domains and files.
const std::string kTemplateName = "tovik-test-bench-template";
const std::string kCopyName = "tovik-test-bench-copy";
const fs::path kFolder = "/var/lib/tovik/tovik-test-bench-template";

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Returns the program's exit code, or -1 when it could not be started or was ended by a signal.
// The child shares this process's output.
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

// Middle value after sorting; with an even count it is the upper of the two middle ones, so {1, 2,
// 3, 4} gives 3. The list must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Type 'qemu' is plain emulation, so the definition does not depend on KVM. The driver type must
// be qcow2, the format that can hold the internal snapshot.
std::string domainXML(const fs::path& disk) {
  return "<domain type='qemu'><name>" + kTemplateName +
         "</name><memory unit='MiB'>64</memory><vcpu>1</vcpu>"
         "<os><type arch='x86_64'>hvm</type></os><devices>"
         "<disk type='file' device='disk'><driver name='qemu' type='qcow2'/><source file='" +
         disk.string() + "'/><target dev='vda' bus='virtio'/></disk></devices></domain>";
}

void removeDomain(virConnectPtr connection, const std::string& name) {
  libvirtclient::DomainPtr domain(virDomainLookupByName(connection, name.c_str()));
  if (domain) {
    // libvirt refuses to undefine a domain that still has snapshot metadata, a managed save image
    // or an NVRAM file unless these flags are given; the template does have a snapshot.
    virDomainUndefineFlags(domain.get(), VIR_DOMAIN_UNDEFINE_SNAPSHOTS_METADATA | VIR_DOMAIN_UNDEFINE_MANAGED_SAVE |
                                             VIR_DOMAIN_UNDEFINE_NVRAM);
  }
  // A missing domain is an ordinary case here, so the error its lookup records is cleared.
  virResetLastError();
}

// Runs before the setup as well as at the end, so it has to cope with none of these things
// existing. Domains are undefined before the files they name are deleted.
void cleanUp(libvirtclient::Client& client) {
  removeDomain(client.connection(), kCopyName);
  removeDomain(client.connection(), kTemplateName);
  (void)client.DeleteVolume(libvirtclient::kManagedPoolName, kCopyName + "-disk-0.qcow2");
  fs::remove(fs::path(libvirtclient::kManagedPoolPath) / "tovik-test-bench-hand.qcow2");
  fs::remove_all(kFolder);
}

// A qcow2 disk of `mib` MiB, every byte used and non-repeating.
bool makeTemplateDisk(const fs::path& disk, std::size_t mib) {
  const fs::path raw = kFolder / "data.raw";
  std::ofstream file(raw, std::ios::binary);
  if (!file) return false;
  // 8 MiB per chunk, which is 2097152 words when unsigned has 4 bytes. The loop writes whole
  // chunks: 1024 takes 128 passes, and 10 takes two, giving 16 MiB.
  std::vector<unsigned> chunk((8U << 20) / sizeof(unsigned));
  unsigned state = 2463534242U;
  for (std::size_t written = 0; written < mib; written += 8) {
    for (unsigned& word : chunk) {
      // Xorshift from a non-zero seed never reaches zero. That matters because qemu-img convert
      // leaves zeroed areas out of its output, which would shrink the amount of data copied.
      state ^= state << 13, state ^= state >> 17, state ^= state << 5;
      word = state;
    }
    file.write(reinterpret_cast<const char*>(chunk.data()),
               static_cast<std::streamsize>(chunk.size() * sizeof(unsigned)));
  }
  // Closing flushes the buffer, so a late write error, such as a full disk, shows in the check
  // below before the conversion starts.
  file.close();
  if (!file) return false;
  bool made = runProgram({"qemu-img", "convert", "-f", "raw", "-O", "qcow2", raw.string(), disk.string()}) == 0;
  fs::remove(raw);
  return made;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  auto opened = libvirtclient::NewClient("qemu:///system", "isos", "templates");
  if (!opened) {
    std::printf("cannot open qemu:///system: %s\n", opened.error().message().c_str());
    return 0;
  }
  libvirtclient::Client& client = **opened;
  cleanUp(client);
  // Has to follow cleanUp, which removes this folder.
  fs::create_directories(kFolder);
  const fs::path disk = kFolder / "template.qcow2";
  if (!makeTemplateDisk(disk, mib)) {
    std::printf("cannot make the template disk\n");
    cleanUp(client);
    return 0;
  }
  const std::string xml = domainXML(disk);
  libvirtclient::DomainPtr domain(virDomainDefineXML(client.connection(), xml.c_str()));
  char uuid[VIR_UUID_STRING_BUFLEN] = {};
  // Short-circuits in order: the UUID is read only from a defined domain, and the snapshot is
  // taken only once uuid is filled.
  if (!domain || virDomainGetUUIDString(domain.get(), uuid) < 0 || !client.CreateVMSnapshot(uuid, {.Name = "base"})) {
    std::printf("cannot define the template or take its snapshot\n");
    cleanUp(client);
    return 0;
  }
  // What a user would type for the same copy.
  const fs::path hand = fs::path(libvirtclient::kManagedPoolPath) / "tovik-test-bench-hand.qcow2";
  // The -l option reads the internal snapshot instead of the disk's current state; its name must
  // match the one taken above.
  const std::vector<std::string> by_hand = {
      "qemu-img", "convert", "-f", "qcow2", "-O", "qcow2", "-l", "snapshot.name=base", disk.string(), hand.string()};
  runProgram(by_hand);  // warm the page cache for both
  std::vector<double> tovik_times;
  std::vector<double> hand_times;
  // Deletion stays outside the timed span. The first removal drops the warm-up's output, the last
  // one frees the space before the other side's turn.
  auto timeByHand = [&] {
    fs::remove(hand);
    auto start = Clock::now();
    if (runProgram(by_hand) != 0) std::printf("qemu-img convert failed\n");
    hand_times.push_back(secondsSince(start));
    fs::remove(hand);
  };
  // Only the call itself is timed. The copy's domain and volume are then removed, so the name is
  // free again for the next round.
  auto timeTovik = [&] {
    auto start = Clock::now();
    auto made = client.CreateVMFromTemplate(uuid, "base", kCopyName);
    tovik_times.push_back(secondsSince(start));
    if (!made) std::printf("CreateVMFromTemplate failed: %s\n", made.error().message().c_str());
    removeDomain(client.connection(), kCopyName);
    (void)client.DeleteVolume(libvirtclient::kManagedPoolName, kCopyName + "-disk-0.qcow2");
  };
  // The order alternates so neither side always runs on the other's cache state.
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      timeByHand();
      timeTovik();
    } else {
      timeTovik();
      timeByHand();
    }
  }
  double tovik = median(tovik_times);
  double manual = median(hand_times);
  double tovik_best = *std::min_element(tovik_times.begin(), tovik_times.end());
  double manual_best = *std::min_element(hand_times.begin(), hand_times.end());
  std::printf("from-template copy of %zu MiB used (%d rounds; median, best)\n", mib, rounds);
  std::printf("  CreateVMFromTemplate   %.3f s  %.3f s\n", tovik, tovik_best);
  std::printf("  qemu-img convert       %.3f s  %.3f s\n", manual, manual_best);
  std::printf("  ratio                  %.3f    %.3f (target <= 1.05)\n", tovik / manual, tovik_best / manual_best);
  using namespace tovik::bench;
  // Here the ratio is time over time, so lower is better: 2.08 s against 2.00 s is 1.04 and meets
  // the target. The comparison uses the unrounded quotient, so 1.054 is shown as 1.05 yet reported
  // as "no".
  PrintBenchLine("VM from template, " + Quantity(static_cast<double>(mib), "MiB", 0) + " (median)",
                 Quantity(tovik, "s"), "qemu-img convert " + Quantity(manual, "s"), Ratio(tovik, manual), "<= 1.05",
                 Met(tovik / manual <= 1.05));
  cleanUp(client);
  return 0;
}
