#include <libvirt/libvirt.h>
#include <libvirt/virterror.h>

#include <array>

#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/vm_lookup.h"

namespace tovik::libvirtclient {

namespace {

// Just one disk and one interface are read; a guest whose disk is called "sda" gets no disk
// counts.
constexpr const char* kSampledDisk = "vda";
constexpr const char* kSampledInterface = "vnet0";

// libvirt gives -1 for a counter it does not know.
std::uint64_t counter(long long value) { return value < 0 ? 0 : static_cast<std::uint64_t>(value); }

std::uint64_t balloonKB(virDomainPtr domain) {
  std::array<virDomainMemoryStatStruct, VIR_DOMAIN_MEMORY_STAT_NR> stats{};
  int count = virDomainMemoryStats(domain, stats.data(), stats.size(), 0);
  if (count < 0) virResetLastError();
  // Only the first count entries are filled, so the wanted one is found by its tag. A count of -1
  // skips the loop and gives 0.
  for (int i = 0; i < count; ++i) {
    if (stats[i].tag == VIR_DOMAIN_MEMORY_STAT_ACTUAL_BALLOON) return stats[i].val;
  }
  return 0;
}

void readDiskCounters(virDomainPtr domain, core::PerformanceSample& sample) {
  virDomainBlockStatsStruct stats{};
  if (virDomainBlockStats(domain, kSampledDisk, &stats, sizeof stats) < 0) {
    virResetLastError();
    return;
  }
  // Converted directly, an unknown counter of -1 would become 18446744073709551615.
  sample.DiskReadBytes = counter(stats.rd_bytes);
  sample.DiskWriteBytes = counter(stats.wr_bytes);
}

void readNetworkCounters(virDomainPtr domain, core::PerformanceSample& sample) {
  virDomainInterfaceStatsStruct stats{};
  if (virDomainInterfaceStats(domain, kSampledInterface, &stats, sizeof stats) < 0) {
    virResetLastError();
    return;
  }
  sample.NetRxBytes = counter(stats.rx_bytes);
  sample.NetTxBytes = counter(stats.tx_bytes);
}

}  // namespace

Result<core::PerformanceSample> Client::GetVMPerformance(const std::string& uuid) {
  return run([&]() -> Result<core::PerformanceSample> {
    auto domain = lookupDomainByUUID(connection(), uuid);
    if (!domain) return domain.error();
    virDomainInfo info{};
    if (virDomainGetInfo(domain->get(), &info) < 0) return LastError().Wrap("get domain info");
    core::PerformanceSample sample;
    sample.CPUNanoSecs = info.cpuTime;
    sample.MemoryUsedKB = balloonKB(domain->get());
    readDiskCounters(domain->get(), sample);
    readNetworkCounters(domain->get(), sample);
    return sample;
  });
}

}  // namespace tovik::libvirtclient
